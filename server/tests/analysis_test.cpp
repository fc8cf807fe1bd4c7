// The local note analysis: Turkish folding, summary, dates, tasks, categories.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <kelvora/server/text/turkish.h>

#include "analysis/calendar_candidate.h"
#include "analysis/category.h"
#include "analysis/summary.h"
#include "analysis/tasks.h"
#include "analysis/when.h"

using namespace kelvora;
using namespace std::chrono;

namespace {

// Wednesday, 15 January 2025, 10:00.
const LocalDateTime kNow{year_month_day{year{2025}, January, day{15}}, 10, 0};

}  // namespace

TEST(Turkish, FoldsTheTurkishWay) {
  const std::pair<const char*, const char*> cases[] = {
      {"İSTANBUL", "istanbul"}, {"IŞIK", "ışık"}, {"ÇĞÖŞÜ", "çğöşü"},
      {"Iğdır", "ığdır"},       {"ÂLİ", "âli"},   {"abc 123 ;DROP", "abc 123 ;drop"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(text::fold(in), out) << in;
}

// Every letter of Basic Latin, Latin-1 and Latin Extended-A folds to its
// simple lowercase mapping in Unicode's data (as ICU has it), but for the
// Turkish dotless ı of I.
TEST(Turkish, FoldsLatinCapitalsAsUnicodeLowerCasesThem) {
  // Encodes through ICU rather than the code under test, so an error in that encoder cannot hide
  // itself. The macro checks no bounds and advances length; four bytes are the most a code point
  // needs, and the rest is cut off afterwards.
  auto utf8 = [](char32_t code) {
    std::string out(4, '\0');
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(out.data(), length, static_cast<UChar32>(code));
    out.resize(static_cast<std::size_t>(length));
    return out;
  };
  for (char32_t code = 0x20; code <= 0x17F; ++code) {
    if (code == 0x7F) continue;
    char32_t expected = code == U'I' ? U'ı' : static_cast<char32_t>(u_tolower(static_cast<UChar32>(code)));
    EXPECT_EQ(text::fold(utf8(code)), utf8(expected)) << "U+" << std::hex << static_cast<std::uint32_t>(code);
  }
}

TEST(Turkish, SplitsSentencesButNotNumbers) {
  // The dot in 10.30 stands before a digit and closes nothing. The line break after "yemek!" adds
  // no empty part, and the ellipsis before a blank closes the third sentence, which makes four.
  auto parts = text::sentences("Saat 10.30'da toplantı var. Sonra yemek!\nYeni satır… Son");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "Saat 10.30'da toplantı var.");
  EXPECT_EQ(parts[1], "Sonra yemek!");
  EXPECT_EQ(parts[2], "Yeni satır…");
  EXPECT_EQ(parts[3], "Son");
}

TEST(Summary, TakesTheOpening) {
  // A short opening sentence takes the next one with it, while a long one stands alone. Text
  // without any mark counts as one sentence, and blanks alone give an empty summary.
  const std::pair<const char*, const char*> cases[] = {
      {"Kısa. İkinci cümle burada. Üçüncü.", "Kısa. İkinci cümle burada."},
      {"Bu ilk cümle yeterince uzun olduğu için özetin tamamını tek başına oluşturuyor, öyle değil mi? İkinci.",
       "Bu ilk cümle yeterince uzun olduğu için özetin tamamını tek başına oluşturuyor, öyle değil mi?"},
      {"noktalama olmadan tek parça", "noktalama olmadan tek parça"},
      {"   ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(analysis::summarize(in), out) << in;
  // One word of 2000 letters offers no blank or mark to cut at and must still be held down. The
  // bound is in bytes, as size() counts them.
  EXPECT_LE(analysis::summarize(std::string(2000, 'a')).size(), 245u);
}

TEST(When, ResolvesSpokenDatesAndTimes) {
  // Seen from Wednesday 15 January, 10:00. A day without a time gets 09:00, even today's date,
  // where that hour has passed. A bare "saat 9" that has passed moves to the next day, "10 Ocak"
  // to the next year, and "Çarşamba", today's own weekday, to the 22nd. "Akşam" turns 7 into
  // 19:00.
  const std::pair<const char*, const char*> cases[] = {
      {"Yarın saat 10'da toplantı var.", "2025-01-16T10:00:00"},
      {"YARIN SAAT 10", "2025-01-16T10:00:00"},
      {"yarın 11de", "2025-01-16T11:00:00"},
      {"Pazartesi 14:30 doktor randevusu", "2025-01-20T14:30:00"},
      {"15 Ocak'ta sunum", "2025-01-15T09:00:00"},
      {"10 Ocak sunumu", "2026-01-10T09:00:00"},
      {"3 Mart 2026 konser", "2026-03-03T09:00:00"},
      {"Akşam 7'de yemek", "2025-01-15T19:00:00"},
      {"ÖĞLEDEN SONRA 3'TE ara", "2025-01-15T15:00:00"},
      {"saat 9'da koşu", "2025-01-16T09:00:00"},
      {"Çarşamba görüşelim", "2025-01-22T09:00:00"},
      {"Cumartesi pazara gideceğiz", "2025-01-18T09:00:00"},
      {"öbür gün gel", "2025-01-17T09:00:00"},
      {"yarından sonra saat 16.00", "2025-01-17T16:00:00"},
      {"Yarın saat onda ekip toplantısı var.", "2025-01-16T10:00:00"},
      {"yarın saat on birde", "2025-01-16T11:00:00"},
      {"yarın akşam saat yedide", "2025-01-16T19:00:00"},
      {"saat dokuzda koşu", "2025-01-16T09:00:00"},
  };
  for (auto [in, out] : cases) {
    auto when = analysis::find_when(in, kNow);
    ASSERT_TRUE(when) << in;
    EXPECT_EQ(format_local(analysis::resolve(*when, kNow)), out) << in;
  }
  // Near misses: a date written with dots is not taken for a day or a time, and "Pazarlama" only
  // begins like the weekday "Pazar".
  for (const char* none : {"Fatura 15.01.2026 tarihinde geldi", "Pazarlama raporu hazır", "Hava güzel"}) {
    EXPECT_FALSE(analysis::find_when(none, kNow)) << none;
  }
}

TEST(Tasks, DrawsObligationsAndIntents) {
  // Seven sentences, of which the one on the weather and the one on yesterday's cinema ask for
  // nothing, so five tasks remain. Their content loses the closing mark, and a due date appears
  // only where the sentence names a day, here "Yarın".
  auto tasks = analysis::extract_tasks(
      "Ekmek almam lazım. Hava güzel. Annemi aramalıyım! Yarın faturayı ödemeyi unutma. "
      "Raporu göndermem gerekiyor. Müşteriyi arayacağım. Dün sinemaya gittik.",
      kNow);
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].content, "Ekmek almam lazım");
  EXPECT_EQ(tasks[1].content, "Annemi aramalıyım");
  EXPECT_EQ(tasks[2].content, "Yarın faturayı ödemeyi unutma");
  EXPECT_EQ(tasks[2].due_date, "2025-01-16");
  EXPECT_FALSE(tasks[0].due_date);
  EXPECT_EQ(tasks[3].content, "Raporu göndermem gerekiyor");
  EXPECT_EQ(tasks[4].content, "Müşteriyi arayacağım");
}

TEST(CalendarCandidate, FromTheFirstDatedSentence) {
  // The first sentence has no date and is passed over; the second wins although "Yarın" follows in
  // the third. The end is set one hour after the start.
  auto candidate = analysis::find_calendar_candidate("Notlar hazır. Pazartesi 14:30 doktor randevusu. Yarın da.", kNow);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->title, "Pazartesi 14:30 doktor randevusu");
  EXPECT_EQ(candidate->start, "2025-01-20T14:30:00");
  EXPECT_EQ(candidate->end, "2025-01-20T15:30:00");
  EXPECT_FALSE(analysis::find_calendar_candidate("Takvim yok burada.", kNow));
  // An hour after 23:30 is past midnight, so the end must move to the next date along with the
  // time.
  auto late = analysis::find_calendar_candidate("Gece 23:30 yayın", kNow);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->end, "2025-01-16T00:30:00");
}

TEST(Category, SuggestsByWordOverlap) {
  std::vector<analysis::CategoryProfile> categories = {
      {"İş", "Müşteri toplantısı ve sunum hazırlığı"},
      {"Alışveriş", "ekmek süt yumurta"},
  };
  // A match can come from a category's name as well as its notes: "ALIŞVERİŞ" meets the name once
  // folded, and "müşteri" meets the notes of "İş". A text that shares no word with either gets no
  // suggestion.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Yarın müşteri ile görüşme", "İş"},
      {"ALIŞVERİŞ listesi: süt", "Alışveriş"},
      {"İşte yeni sunum", "İş"},
      {"Gitar çalmak güzel", std::nullopt},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(analysis::suggest_category(in, categories), out) << in;
  // With no categories there is nothing to suggest, even for a word that matched above.
  EXPECT_FALSE(analysis::suggest_category("müşteri", {}));
}
