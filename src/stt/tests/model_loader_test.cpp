/*
 * Tests loading a speech model from disk, from sound generated files through damaged, odd and huge
 * ones to the finished speech state. Most damaged cases are derived from the mini model: its
 * header gives the expected tensors, their record sizes give offsets at which to cut, and
 * expect_refused checks that the loader answers with the one message. Further tests hold the
 * layout tables against ggml and check the context parameters and, where kernel variants are
 * built, which one is registered.
 */
#include <kelvora/stt/model_loader.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <numeric>

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include "model_files.h"
#include <kelvora/stt/cpu_backends.h>
#include <kelvora/stt/model_layout.h>
#include <kelvora/stt/speech_state.h>

namespace kelvora::stt {
namespace {

using testing::mini_model;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

constexpr const char* kFailed = "Failed to create a new whisper context.";

// Every refusal looks the same from outside: the ordinary load failure.
void expect_refused(const std::filesystem::path& path) {
  // A fatal assertion leaves only this helper, so a loop over cases goes on to the next one.
  Result<WhisperContext> ctx = load_model(path);
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().message, kFailed);
}

// Byte count of one tensor record (header, name, data) in the file.
std::size_t record_size(const std::string& name, const TensorLayout& tensor) {
  // Twelve fixed bytes, four per dimension, the name, then the data: two dimensions and a 20-byte
  // name put 12 + 8 + 20 = 40 bytes before the data.
  return 12 + 4 * static_cast<std::size_t>(tensor.n_dims) + name.size() + tensor_bytes(tensor);
}

ModelHparams header_of(const std::vector<char>& file) {
  ModelHparams h{};
  // The fields follow the four magic bytes and are copied as they lie, so the struct must match
  // the file's layout and the file must hold at least 4 + sizeof h bytes.
  std::memcpy(&h, file.data() + 4, sizeof h);
  return h;
}

TEST(LoadModel, LoadsTheGeneratedModels) {
  for (const auto name : {modelgen::kMiniTestModel, modelgen::kTinyTestModel}) {
    SCOPED_TRACE(name);
    Result<WhisperContext> ctx = load_model(testing::test_model(name));
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    EXPECT_NE(ctx.value().get(), nullptr);
  }
}

TEST(LoadModel, DamagedFilesFailWithTheSameMessageAndNoCrash) {
  const std::vector<char> good = read_bytes(mini_model());
  // The fixed cuts at 30 and 2000 bytes need a file well beyond those sizes.
  ASSERT_GT(good.size(), 100000u);
  const auto tensors = expected_tensors(header_of(good));
  const std::size_t tensor_total =
      std::accumulate(tensors.begin(), tensors.end(), std::size_t{0},
                      [](std::size_t sum, const auto& t) { return sum + record_size(t.first, t.second); });
  const auto& [last_name, last_tensor] = *tensors.rbegin();  // written last
  const std::size_t last_record = record_size(last_name, last_tensor);
  // Tensors fill the end of the file, so taking their total from its size leaves the offset where
  // the vocabulary stops.
  const std::size_t vocab_end = good.size() - tensor_total;

  auto cut = [&](std::size_t length) {
    return std::vector<char>(good.begin(), good.begin() + static_cast<long>(length));
  };
  auto with = [&](std::size_t offset, std::vector<char> bytes) {
    std::vector<char> out = good;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(offset));
    return out;
  };
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 noise(7);
  std::vector<char> random_bytes(200000);
  for (char& b : random_bytes) b = static_cast<char>(noise());

  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  // The ftype at 4 + 10 * 4 = 44 is the eleventh header field after the magic. Cutting off exactly
  // the last record ends the file on a record boundary, so no record is left incomplete and only
  // the absent tensor can give it away.
  const std::vector<Case> cases = {
      {"zero bytes", {}},
      {"magic only", cut(4)},
      {"inside the header", cut(30)},
      {"inside the mel filters", cut(2000)},
      {"inside the vocabulary", cut(vocab_end - 100)},
      {"no tensors at all", cut(vocab_end)},
      {"inside a tensor header", cut(vocab_end + 10)},
      {"half the tensors", cut(vocab_end + tensor_total / 2)},
      {"one tensor missing", cut(good.size() - last_record)},
      {"one byte short", cut(good.size() - 1)},
      {"three bytes short", cut(good.size() - 3)},
      {"trailing bytes",
       [&] {
         auto b = good;
         b.insert(b.end(), 16, '\0');
         return b;
       }()},
      {"wrong magic", with(0, {'g', 'g', 'm', 'l'})},
      {"bad ftype", with(4 + 10 * 4, {99, 0, 0, 0})},
      {"random bytes", random_bytes},
  };
  ScratchDir dir("kelvora-damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "ggml-tiny.bin";
    write_bytes(path, c.bytes);
    expect_refused(path);
  }

  // Paths that are no regular file fail the same way, before anything is
  // opened: opening a FIFO would wait for a writer, for ever.
  const auto folder = dir.path() / "folder.bin";
  std::filesystem::create_directory(folder);
#ifdef _WIN32
  // A named pipe with a listener opens at once; what comes back is no file.
  const std::wstring pipe = L"\\\\.\\pipe\\kelvora-model-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE listener = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(listener, INVALID_HANDLE_VALUE);
  const struct {
    const char* name;
    std::filesystem::path path;
  } odd_paths[] = {
      {"missing file", dir.path() / "absent.bin"},
      {"directory", folder},
      {"named pipe", pipe},
  };
#else
  const auto fifo = dir.path() / "fifo.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto link_to_fifo = dir.path() / "link.bin";
  // The link must not hide what it points to: opening it would block just like the FIFO itself.
  std::filesystem::create_symlink(fifo, link_to_fifo);
  const struct {
    const char* name;
    std::filesystem::path path;
  } odd_paths[] = {
      {"missing file", dir.path() / "absent.bin"},
      {"FIFO", fifo},
      {"directory", folder},
      {"symbolic link to a FIFO", link_to_fifo},
      {"character device", "/dev/zero"},
  };
#endif
  for (const auto& c : odd_paths) {
    SCOPED_TRACE(c.name);
    expect_refused(c.path);
  }
#ifdef _WIN32
  // Held open until the loop is done; without it the pipe would be gone and the case would only
  // test a missing path.
  CloseHandle(listener);
#endif
}

#ifndef _WIN32
// Pages of the file at `path` held in the page cache.
std::size_t resident_pages(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
  // Mapping alone touches no page, so the count does not disturb what it measures; the mapping
  // outlives the closed descriptor.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  EXPECT_NE(address, MAP_FAILED);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte per page, rounded up: 10000 bytes in pages of 4096 need 3.
  std::vector<unsigned char> in_core((size + page - 1) / page);
  EXPECT_EQ(::mincore(address, size, in_core.data()), 0);
  ::munmap(address, size);
  // Only the lowest bit of each byte tells whether the page is resident.
  return static_cast<std::size_t>(std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; }));
}

// A file that claims gigabytes is refused from the headers it walks: the rest
// is never read (a sparse 8 GB file once took seconds and its size in page
// cache to be refused for its first four bytes).
TEST(LoadModel, RefusesAHugeFileWithoutReadingIt) {
  // 2 GiB is 524288 pages of 4096 bytes, against a limit of the model's own pages plus 4096, so
  // reading the hole through would show clearly.
  constexpr off_t kClaimed = off_t{2} << 30;
  const std::vector<char> good = read_bytes(mini_model());
  const struct {
    const char* name;
    std::vector<char> head;
  } cases[] = {
      {"wrong magic", {'g', 'g', 'm', 'l'}},
      {"a sound model followed by a hole", good},
  };
  ScratchDir dir("kelvora-huge");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "ggml-tiny.bin";
    write_bytes(path, c.head);
    // Growing the file this way leaves a hole, which takes up no disk space on file systems with
    // sparse files.
    ASSERT_EQ(::truncate(path.c_str(), kClaimed), 0);
    expect_refused(path);
    // The model's own pages, and some read-ahead around the headers walked.
    EXPECT_LT(resident_pages(path), good.size() / 4096 + 4096);
    std::filesystem::remove(path);
  }
}
#endif

TEST(ModelLayout, TypeSizesAgreeWithGgml) {
  using namespace tensor_type;
  // Sizes that differ from ggml's would give wrong byte counts for tensor data.
  for (const std::int32_t type :
       {kF32, kF16, kQ4_0, kQ4_1, kQ5_0, kQ5_1, kQ8_0, kQ8_1, kQ2_K, kQ3_K, kQ4_K, kQ5_K, kQ6_K, kQ8_K}) {
    SCOPED_TRACE(type);
    const std::optional<TypeLayout> layout = type_layout(type);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->block_size, ggml_blck_size(static_cast<ggml_type>(type)));
    EXPECT_EQ(layout->block_bytes, ggml_type_size(static_cast<ggml_type>(type)));
  }
  EXPECT_EQ(kModelFileMagic, GGML_FILE_MAGIC);
  EXPECT_EQ(kQntVersionFactor, GGML_QNT_VERSION_FACTOR);
  EXPECT_EQ(weight_type(GGML_FTYPE_MOSTLY_F16), GGML_TYPE_F16);
  EXPECT_EQ(weight_type(GGML_FTYPE_MOSTLY_Q5_0), GGML_TYPE_Q5_0);
  EXPECT_EQ(weight_type(GGML_FTYPE_MOSTLY_Q8_0), GGML_TYPE_Q8_0);
  EXPECT_EQ(weight_type(GGML_FTYPE_MOSTLY_Q6_K), GGML_TYPE_Q6_K);
  EXPECT_FALSE(weight_type(GGML_FTYPE_MOSTLY_Q4_1_SOME_F16).has_value());
  EXPECT_FALSE(type_layout(4).has_value());
}

TEST(LoadModel, AcceptsAPathWithTurkishLetters) {
  ScratchDir dir("kelvora-path");
  // Letters such as ı and ş lie outside Latin-1, so a loader that narrowed the path to such a
  // character set would not find the file.
  const auto folder = dir.path() / "Kullanıcılar" / "Gülşen Çağlar" / "models";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(mini_model(), folder / "ggml-tiny.bin");
  Result<WhisperContext> ctx = load_model(folder / "ggml-tiny.bin");
  EXPECT_TRUE(ctx.ok());
}

TEST(LoadModel, TurnsOffGpuAndFlashAttention) {
  const whisper_context_params p = recogniser_context_params();
  EXPECT_FALSE(p.use_gpu);
  EXPECT_FALSE(p.flash_attn);
  EXPECT_EQ(p.gpu_device, 0);
  EXPECT_FALSE(p.dtw_token_timestamps);
  EXPECT_EQ(p.dtw_aheads_preset, WHISPER_AHEADS_NONE);
  EXPECT_EQ(p.dtw_n_top, -1);
  EXPECT_EQ(p.dtw_aheads.n_heads, 0u);
  EXPECT_EQ(p.dtw_aheads.heads, nullptr);
  // This is 128 * 1024 * 1024 bytes.
  EXPECT_EQ(p.dtw_mem_size, 134217728u);
}

#if defined(KELVORA_GGML_BACKEND_DIR) && !defined(_WIN32)
// The kernels registered must be the variant that scores highest on this
// CPU, each variant scored the way ggml itself does (all symbols bound).
TEST(LoadCpuBackends, RegistersTheBestScoringVariant) {
  std::filesystem::path best;
  // Starting at zero means that a variant scoring 0, ggml's mark for a CPU that cannot run it, is
  // not chosen.
  int best_score = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELVORA_GGML_BACKEND_DIR)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("libggml-cpu-") || entry.path().extension() != ".so") continue;
    void* handle = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto score = reinterpret_cast<int (*)()>(dlsym(handle, "ggml_backend_score"));
    // The score has to be taken before dlclose, which may unmap the function; a variant without
    // one counts as 0.
    const int s = score != nullptr ? score() : 0;
    dlclose(handle);
    if (s > best_score) best_score = s, best = entry.path();
  }
  if (best.empty()) GTEST_SKIP() << "a build without kernel variants";

  ASSERT_TRUE(load_cpu_backends());
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  ASSERT_NE(cpu, nullptr);
  // An address inside the registered back end lets dladdr name the library file it was loaded
  // from.
  void* inside = ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(cpu), "ggml_backend_get_features");
  ASSERT_NE(inside, nullptr);
  Dl_info module{};
  ASSERT_NE(dladdr(inside, &module), 0);
  // Only the file names are compared, since the same library may be reached by differently written
  // paths.
  EXPECT_EQ(std::filesystem::path(module.dli_fname).filename(), best.filename());
  EXPECT_EQ(ggml_backend_dev_count(), 1u) << "one variant registered, not several";
}
#endif

TEST(CreateSpeechState, StartsIdleWithTheLoadedContext) {
  Result<SpeechState> state = create_speech_state(mini_model());
  ASSERT_TRUE(state.ok()) << state.error().message;
  const SpeechState& s = state.value();
  EXPECT_NE(s.context, nullptr);
  EXPECT_FALSE(s.is_recording->load());
  EXPECT_FALSE(s.stop_requested->load());
  EXPECT_TRUE(s.samples->load().empty());
  // No recording has run yet, so this is still the rate make_speech_state stored.
  EXPECT_EQ(s.sample_rate->load(), 16000u);

  // Copies share the same objects.
  SpeechState copy = s;
  copy.sample_rate->store(48000);
  EXPECT_EQ(s.sample_rate->load(), 48000u);
}

TEST(CreateSpeechState, ReportsTheStartupMessageWhenTheModelIsMissing) {
  Result<SpeechState> state = create_speech_state("/nonexistent/models/ggml-tiny.bin");
  ASSERT_FALSE(state.ok());
  // The prefix from create_speech_state, a space, then the loader's own message.
  EXPECT_EQ(state.error().message, "whisper modeli yüklenemedi: Failed to create a new whisper context.");
}

}  // namespace
}  // namespace kelvora::stt
