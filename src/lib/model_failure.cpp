/*
 * Turns a model file problem into the Turkish words shown to the user: a heading that names the
 * cause, and advice that joins a lead about the path to the remedy for the way the program was
 * installed. The two parts meet in mid-sentence for some problems, so the lead's last character
 * decides how the remedy begins.
 */
#include "model_failure.h"

#include <kelvora/common/utf8.h>

namespace kelvora {

namespace {

using stt::ModelFileProblem;

std::string cause_of(ModelFileProblem problem) {
  switch (problem) {
    case ModelFileProblem::kMissing:
      return "Konuşma modelinin dosyası bulunamadı.";
    case ModelFileProblem::kNotRegularFile:
      return "Konuşma modelinin yerinde bir dosya yok; orada bir klasör ya da başka bir şey var.";
    case ModelFileProblem::kUnreadable:
      return "Konuşma modelinin dosyası okunamıyor.";
    case ModelFileProblem::kCutShort:
      return "Konuşma modelinin dosyası eksik: sonu kesilmiş.";
    case ModelFileProblem::kDamaged:
      return "Konuşma modelinin dosyası bozuk: bir whisper.cpp modeli değil.";
    case ModelFileProblem::kNone:
      // Leaves the switch for the general sentence below, which a value outside the enumerators
      // also reaches.
      break;
  }
  return "Konuşma modeli yüklenemedi.";
}

// What is wrong with the path itself, before the way to a good model.
std::string about_the_path(ModelFileProblem problem, const std::string& path) {
  // The ending matters to the caller: a trailing space means the sentence goes on, a newline means
  // it is complete.
  switch (problem) {
    case ModelFileProblem::kNotRegularFile:
      return path + " bir dosya olmalı. Oradakini kaldırın, sonra ";
    case ModelFileProblem::kUnreadable:
      return path + " herkesçe okunabilmeli. İzinlerini düzeltin ya da ";
    default:
      return "Model dosyası: " + path + "\n";
  }
}

}  // namespace

ModelFailureWords model_failure_words(ModelFileProblem problem, const std::filesystem::path& model,
                                      Installation installation) {
  const std::string path = utf8_of(model);
  const std::string lead = about_the_path(problem, path);
  // An unreadable file gives "... ya da model paketini", a missing one "Model dosyası: ...", a new
  // line, then "Model paketini". The lead is never empty, so back() is valid.
  const bool sentence_goes_on = lead.back() == ' ';
  std::string advice = lead;
  switch (installation) {
    case Installation::kDebianPackage:
      advice += std::string(sentence_goes_on ? "model" : "Model") +
                " paketini yeniden kurun ve Kelvora'yı yeniden açın:\nsudo apt install --reinstall " + kModelPackage;
      break;
    case Installation::kWindowsInstaller:
      // Begins with a proper name, so it needs no lower-case form.
      advice += "Kelvora'yı kurulum programıyla yeniden kurun (model onunla gelir) ve yeniden açın.";
      break;
    case Installation::kSourceTree:
      advice += std::string(sentence_goes_on ? "modeli" : "Modeli") +
                " kaynak ağacında şu komutla indirin ve Kelvora'yı yeniden açın:\nmodels/download-tiny.sh " +
                utf8_of(model.parent_path());
      break;
  }
  return {cause_of(problem), advice};
}

}  // namespace kelvora
