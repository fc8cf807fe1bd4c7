/*
 * Tables of Turkish text pin down how recognised text is split into words and which recognised
 * segments are thrown away as captions or invented phrases. Rows go through spoken_words or
 * judge_segments, and the answer is compared with the row's expected value. The last test takes
 * its phrases from known_invention_phrases itself, so a phrase added to that list is covered with
 * no change here.
 */
#include <kelvora/stt/speech_guard.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::stt {
namespace {

// An apostrophe, straight or curly, vanishes without splitting, while a colon splits: "9:30'da"
// gives "9" and "30da".
TEST(SpokenWords, FoldsTurkishCaseAndSplitsOnAllButLettersAndDigits) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"IŞIK İçin ÇĞÖŞÜ", {"ışık", "için", "çğöşü"}},
      {"Ayşe'ye ve Ali’nin", {"ayşeye", "ve", "alinin"}},
      {"  [MÜZİK ÇALIYOR]  ", {"müzik", "çalıyor"}},
      {"Saat 9:30'da, 2 kilo!", {"saat", "9", "30da", "2", "kilo"}},
      {"♪ ... — ", {}},
      {"", {}},
      {"bozuk \xC3", {}},  // invalid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(spoken_words(c.text), c.words) << c.text;
}

TEST(SpeechGuard, DropsCaptionsAndWholeKnownInventionsAndKeepsSpeech) {
  struct Case {
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      // What the real tiny model said to every noise of the set.
      {" [MÜZİK ÇALIYOR]", false},
      {" [GÜZİK ÇALIYOR]", false},
      {" [GÜLİM MÜZİK]", false},
      {"(alkış) *gülüşmeler*", false},
      {" ♪ ♪", false},
      {" ...", false},
      {"", false},
      // Known inventions, whole, alone or in a run, in any case.
      {" Altyazı M.K.", false},
      {" İzlediğiniz için teşekkürler.", false},
      {" izlediğiniz için teşekkür ederim!", false},
      {" Abone olmayı unutmayın.", false},
      {" İzlediğiniz için teşekkürler. Abone olmayı unutmayın.", false},
      {" Bir sonraki videoda görüşmek üzere.", false},
      // Speech, also speech that holds such words.
      {" Sunumun sonunda izlediğiniz için teşekkürler dedim.", true},
      {" Abone olmayı unutmayın dedi ve gitti.", true},
      {" Toplantıda altyazı konusunu konuştuk.", true},
      {" Müzik.", true},
      {" Teşekkürler.", true},
      {" [Müzik] Yarın toplantı var.", true},
      {" Yarın sabah saat dokuzda toplantı var.", true},
  };
  // One call judges the whole table, so the verdicts must come back in the order of the rows.
  std::vector<RecognisedSegment> segments;
  for (const Case& c : cases) segments.push_back(RecognisedSegment{c.text});
  const std::vector<bool> kept = judge_segments(segments);
  // Stops the test on a mismatch, since the loop below indexes both lists with the same k.
  ASSERT_EQ(kept.size(), segments.size());
  for (std::size_t k = 0; k < segments.size(); ++k) EXPECT_EQ(kept[k], cases[k].kept) << cases[k].text;
}

TEST(SpeechGuard, EveryKnownPhraseIsDroppedWholeAndKeptInsideASentence) {
  for (std::string_view phrase : known_invention_phrases()) {
    EXPECT_TRUE(is_known_invention(phrase)) << phrase;
    // Words on both sides of the phrase make a match by mere containment fail.
    EXPECT_FALSE(is_known_invention("Bunu söyledim: " + std::string(phrase) + " dedim.")) << phrase;
  }
}

}  // namespace
}  // namespace kelvora::stt
