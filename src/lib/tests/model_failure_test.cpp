// The fatal stop's words for a model that cannot be loaded, for the two
// installed forms the start-up test cannot run (the Debian package's are
// read from the real window by tests/packages, a build tree's by
// e2e_shell-startup): whole sentences, the path named where it is wrong.
#include "model_failure.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

using stt::ModelFileProblem;

TEST(ModelFailureWords, InstalledAppsAreToldToReinstallWhatBringsTheModel) {
  const std::filesystem::path model = "/usr/lib/kelvora-desktop/models/ggml-tiny.bin";
  const std::string reinstall = "sudo apt install --reinstall kelvora-model-tiny";
  const struct {
    ModelFileProblem problem;
    Installation installation;
    const char* cause;
    std::string advice;
  } cases[] = {
      {ModelFileProblem::kMissing, Installation::kDebianPackage, "Konuşma modelinin dosyası bulunamadı.",
       "Model dosyası: " + model.string() + "\nModel paketini yeniden kurun ve Kelvora'yı yeniden açın:\n" + reinstall},
      {ModelFileProblem::kNotRegularFile, Installation::kDebianPackage,
       "Konuşma modelinin yerinde bir dosya yok; orada bir klasör ya da başka bir şey var.",
       model.string() +
           " bir dosya olmalı. Oradakini kaldırın, sonra model paketini yeniden kurun ve Kelvora'yı yeniden açın:\n" +
           reinstall},
      {ModelFileProblem::kUnreadable, Installation::kDebianPackage, "Konuşma modelinin dosyası okunamıyor.",
       model.string() +
           " herkesçe okunabilmeli. İzinlerini düzeltin ya da model paketini yeniden kurun ve Kelvora'yı yeniden "
           "açın:\n" +
           reinstall},
      {ModelFileProblem::kCutShort, Installation::kWindowsInstaller, "Konuşma modelinin dosyası eksik: sonu kesilmiş.",
       "Model dosyası: " + model.string() +
           "\nKelvora'yı kurulum programıyla yeniden kurun (model onunla gelir) ve yeniden açın."},
      {ModelFileProblem::kDamaged, Installation::kDebianPackage,
       "Konuşma modelinin dosyası bozuk: bir whisper.cpp modeli değil.",
       "Model dosyası: " + model.string() + "\nModel paketini yeniden kurun ve Kelvora'yı yeniden açın:\n" + reinstall},
      {ModelFileProblem::kNone, Installation::kDebianPackage, "Konuşma modeli yüklenemedi.",
       "Model dosyası: " + model.string() + "\nModel paketini yeniden kurun ve Kelvora'yı yeniden açın:\n" + reinstall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const ModelFailureWords words = model_failure_words(c.problem, model, c.installation);
    EXPECT_EQ(words.cause, c.cause);
    EXPECT_EQ(words.advice, c.advice);
  }
}

}  // namespace
}  // namespace kelvora
