// A later copy of the program around the single-instance guard:
//   instance_probe ID [ARGS...]
// exits 0 once it has handed its arguments (read from the wide command line)
// and working directory to the running copy, 3 if it became the running copy
// itself, 101 on failure.
#include <cstdio>
#include <filesystem>
#include <variant>

#include <kelvora/common/utf8.h>
#include <kelvora/single_instance/single_instance.h>

int main(int argc, char** argv) {
  const auto args = kelvora::utf8_arguments(argc, argv);
  if (args.size() < 2) return 2;
  kelvora::shell::HandOver mine{.args = {args[0]}, .cwd = kelvora::utf8_of(std::filesystem::current_path())};
  mine.args.insert(mine.args.end(), args.begin() + 2, args.end());
  auto claim = kelvora::shell::claim_single_instance({.id = args[1]}, mine, [](kelvora::shell::HandOver) {});
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().message.c_str());
    return 101;
  }
  return std::holds_alternative<kelvora::shell::HandedOver>(*claim) ? 0 : 3;
}
