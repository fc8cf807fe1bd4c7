// Every route over HTTP with the fields the pages send and read.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include <kelvora/server/testing/fixture.h>

using namespace kelvora::testing;

namespace {

// "YYYY-MM-DDTHH:MM..." for a local day counted from today.
std::string local_day_at(int days_from_today, const char* time) {
  // Whole days are added in seconds before the conversion to local time, so month and year ends
  // need no care here. The time is appended as given: a caller that compares with an answer must
  // write it with the seconds the answer has.
  std::time_t t = std::time(nullptr) + days_from_today * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return std::string(date) + "T" + time;
}

std::string today_at(const char* time) { return local_day_at(0, time); }
std::string tomorrow_at(const char* time) { return local_day_at(1, time); }

}  // namespace

class Contract : public ServiceTest {};

// Both providers serve an HTML form on GET. The Google address accepts the desktop flow and
// refuses the web one with 400, and a posted address that is no e-mail address gets 422.
TEST_F(Contract, StartPagesShowTheFormAndEndOnTheSignInLink) {
  auto c = client();
  for (const char* path : {"/auth/google/redirect?flow=desktop", "/api/auth/apple/authorize"}) {
    auto page = c.raw("GET", path, {});
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_NE(page.headers.find("Content-Type")->second.find("text/html"), std::string::npos);
  }
  EXPECT_EQ(c.raw("GET", "/auth/google/redirect?flow=web", {}).status, 400);
  // The provider sits in the link's path, not its authority.
  EXPECT_FALSE(c.ticket({"ayse@kelvora.test", "google", false, ""}).empty());
  EXPECT_FALSE(c.ticket({"ayse@kelvora.test", "apple", false, ""}).empty());
  auto bad = c.raw("POST", "/auth/google/redirect?flow=desktop",
                   {{"Content-Type", "application/x-www-form-urlencoded"}}, "email=not-an-address");
  EXPECT_EQ(bad.status, 422);
}

// The app's own value from the start address comes back in the sign-in link,
// kept through the form, so the app can tell a link it asked for.
TEST_F(Contract, StartPagesHandTheAppsStateBackInTheLink) {
  // A plain HTTP client is used to look at the page's markup and at the redirect itself.
  httplib::Client http(server->host(), server->port());
  for (const char* provider : {"google", "apple"}) {
    const std::string start = std::string(provider) == "google" ? "/auth/google/redirect?flow=desktop&state="
                                                                : "/api/auth/apple/authorize?state=";
    // The query decodes to a1 b&" and holds the two characters that would break out of the
    // attribute or start an entity, so the page must show them as &amp; and &quot;.
    auto page = http.Get(start + "a1%20b%26%22");
    ASSERT_TRUE(page) << provider;
    EXPECT_NE(page->body.find(R"(<input type="hidden" name="state" value="a1 b&amp;&quot;">)"), std::string::npos)
        << page->body;
    // Cuts the state off the address, leaving /auth/google/redirect?flow=desktop or
    // /api/auth/apple/authorize. The value can then reach the link only through the posted form
    // field.
    const std::string action = start.substr(0, start.find(std::string(provider) == "google" ? "&state" : "?state"));
    // The client does not follow redirects unless told to, so the 302 and its Location stay
    // visible. The state consists of characters that need no escaping in a URL and must come back
    // exactly as sent.
    auto signed_in = http.Post(action, httplib::Params{{"email", "ayse@kelvora.test"}, {"state", "0f3a-_~."}});
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->status, 302);
    const std::string link = signed_in->get_header_value("Location");
    // regex_match has to cover the whole link, so an extra parameter or a changed order fails too.
    EXPECT_TRUE(std::regex_match(
        link, std::regex(std::string("kelvora://auth/") + provider + "\\?ticket=[^&]+&state=0f3a-_~\\.")))
        << link;
  }
  // Without a value the link has none.
  auto plain = http.Post("/auth/google/redirect?flow=desktop", httplib::Params{{"email", "ayse@kelvora.test"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Location").find("state="), std::string::npos);
}

// Follows the brief settings through their whole life: the defaults of a new user, a change that a
// later read still shows, a cleared time and refused values. The name expected is the part of the
// address before the @.
TEST_F(Contract, UserRecordHoldsWhatSettingsShows) {
  auto c = client();
  c.sign_in({"ayse@kelvora.test", "apple", false, "pro"});
  auto me = c.get("/users/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "ayse@kelvora.test");
  EXPECT_EQ(me.body["name"], "ayse");
  EXPECT_EQ(me.body["entitlements"]["plan"], "pro");
  EXPECT_EQ(me.body["entitlements"]["ai"]["used"], 0);
  EXPECT_TRUE(me.body["entitlements"]["ai"]["limit"].is_number());
  EXPECT_EQ(me.body["brief_settings"]["morning_brief_time"], "07:00");
  EXPECT_EQ(me.body["brief_settings"]["continuous_listening_enabled"], false);

  auto saved =
      c.patch("/users/me/brief-settings", {{"morning_brief_time", "08:30"}, {"continuous_listening_enabled", true}});
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body["brief_settings"],
            (json{{"morning_brief_time", "08:30"}, {"continuous_listening_enabled", true}}));
  EXPECT_EQ(c.get("/users/me").body["brief_settings"]["morning_brief_time"], "08:30");

  // An empty string clears the time. The key then disappears from the answer instead of turning
  // null, which is why the check uses contains().
  auto cleared =
      c.patch("/users/me/brief-settings", {{"morning_brief_time", ""}, {"continuous_listening_enabled", false}});
  EXPECT_FALSE(cleared.body["brief_settings"].contains("morning_brief_time"));

  // One fault in each body: an hour past 23, a number where a string belongs, and a string where a
  // boolean belongs.
  const json invalid_bodies[] = {
      {{"morning_brief_time", "25:00"}}, {{"morning_brief_time", 7}}, {{"continuous_listening_enabled", "true"}}};
  for (const auto& body : invalid_bodies) {
    auto refused = c.patch("/users/me/brief-settings", body);
    EXPECT_EQ(refused.status, 422) << body;
    EXPECT_TRUE(refused.body["message"].is_string()) << body;
  }
}

// Takes one note from posting to a calendar event. The order matters: a note is analysed only
// after its category is confirmed, and the event is built from the candidate that the analysis
// found.
TEST_F(Contract, NoteIsFiledAnalysedAndOpened) {
  auto c = signed_in("ayse@kelvora.test", true);
  auto created =
      c.post("/transcripts",
             {{"raw_text", "Yarın saat 10'da müşteri toplantısı var. Sunumu hazırlamam lazım."}, {"source", "web"}});
  ASSERT_EQ(created.status, 201);
  // The user has no filed note yet, so there is nothing to draw a suggestion from.
  EXPECT_TRUE(created.body["suggested_category"].is_null());
  std::int64_t id = created.body["transcript"]["id"];
  EXPECT_EQ(created.body["transcript"]["status"], "pending_category");

  // A blank name is refused and leaves the note pending, or the confirmation after it would get
  // 409. That one also shows that blanks around the name are dropped.
  auto blank = c.post("/transcripts/" + std::to_string(id) + "/confirm-category", {{"category_name", "   "}});
  EXPECT_EQ(blank.status, 422);
  auto confirmed = c.post("/transcripts/" + std::to_string(id) + "/confirm-category", {{"category_name", "  İş  "}});
  ASSERT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.body["transcript"]["category"]["name"], "İş");
  // A note is confirmed once; even the same category again is a conflict.
  EXPECT_EQ(c.post("/transcripts/" + std::to_string(id) + "/confirm-category", {{"category_name", "İş"}}).status, 409);

  // The confirmation does not wait for the analysis, which runs on a background thread, so the
  // result has to be waited for.
  json detail = wait_processed(c, id);
  EXPECT_EQ(detail["status"], "processed");
  EXPECT_EQ(detail["raw_text"], "Yarın saat 10'da müşteri toplantısı var. Sunumu hazırlamam lazım.");
  ASSERT_TRUE(detail["note"].is_object());
  EXPECT_EQ(detail["note"]["summary"], detail["raw_text"]);
  ASSERT_EQ(detail["note"]["tasks"].size(), 1u);
  // Only the second sentence becomes a task, without its full stop; the first one, with a day and
  // an hour, becomes the calendar candidate.
  EXPECT_EQ(detail["note"]["tasks"][0]["content"], "Sunumu hazırlamam lazım");
  EXPECT_TRUE(detail["note"]["tasks"][0]["id"].is_number());
  const json& candidate = detail["note"]["calendar_candidate"];
  EXPECT_EQ(candidate["title"], "Yarın saat 10'da müşteri toplantısı var");
  // "Yarın saat 10'da" means tomorrow at 10. The note names no end, and the candidate ends one
  // hour after its start.
  EXPECT_EQ(candidate["start"], tomorrow_at("10:00:00"));
  EXPECT_EQ(candidate["end"], tomorrow_at("11:00:00"));
  EXPECT_TRUE(detail["calendarEvent"].is_null());
  // One analysed note counts as one use of the AI allowance.
  EXPECT_EQ(c.get("/users/me").body["entitlements"]["ai"]["used"], 1);

  // The History page's "Evet, ekle".
  json event = {{"title", candidate["title"]},
                {"start", candidate["start"]},
                {"end", candidate["end"]},
                {"note_id", detail["note"]["id"]}};
  EXPECT_EQ(c.post("/calendar/events", event).status, 201);
  // The note_id ties the event to the note, so the transcript now shows it where it had null
  // before. A second event for the same note is refused with 409.
  EXPECT_EQ(c.get("/transcripts/" + std::to_string(id)).body["calendarEvent"]["title"], candidate["title"]);
  EXPECT_EQ(c.post("/calendar/events", event).status, 409);

  // A later note about the same subject is offered the same category.
  auto next = c.post("/transcripts", {{"raw_text", "Müşteri sunumu için slaytlar"}, {"source", "web"}});
  // The new text shares "müşteri" and "sunumu" with the filed note once case is folded.
  EXPECT_EQ(next.body["suggested_category"], "İş");

  // Empty, blank, missing and of the wrong type: the four get the same status and the same
  // message.
  const json invalid_bodies[] = {{{"raw_text", ""}}, {{"raw_text", "  \n "}}, {{"source", "web"}}, {{"raw_text", 5}}};
  for (const auto& body : invalid_bodies) {
    auto refused = c.post("/transcripts", body);
    EXPECT_EQ(refused.status, 422) << body;
    EXPECT_EQ(refused.body["message"], "Not metni boş olamaz.") << body;
  }
}

// 21 numbered notes and 5 named ones make 26, so at ten a page the list has three pages and the
// last holds 6.
TEST_F(Contract, ListPagesAndSearchesTheTurkishWay) {
  auto c = signed_in("ayse@kelvora.test");
  for (int i = 1; i <= 21; ++i) c.post("/transcripts", {{"raw_text", "Not numarası " + std::to_string(i)}});
  for (const char* text : {"xĴyz Ÿ", "İSTANBUL toplantısı", "Iğdır yolculuğu", "ışık faturası", "İzmir'e gidiş"}) {
    c.post("/transcripts", {{"raw_text", text}});
  }

  auto first = c.get("/transcripts", {{"page", "1"}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["data"].size(), 10u);
  EXPECT_EQ(first.body["meta"]["current_page"], 1);
  EXPECT_EQ(first.body["meta"]["last_page"], 3);
  EXPECT_EQ(first.body["data"][0]["raw_text"], "İzmir'e gidiş");  // newest first
  const json& item = first.body["data"][0];
  for (const char* field : {"id", "raw_text", "status", "category", "created_at"})
    EXPECT_TRUE(item.contains(field)) << field;
  EXPECT_EQ(c.get("/transcripts", {{"page", "3"}}).body["data"].size(), 6u);

  const std::pair<const char*, std::vector<std::string>> searches[] = {
      {"istanbul", {"İSTANBUL toplantısı"}},
      {"IĞDIR", {"Iğdır yolculuğu"}},
      {"IŞIK", {"ışık faturası"}},
      {"İZMİR", {"İzmir'e gidiş"}},
      {"ıstanbul", {}},  // dotless ı is another letter than i
      {"xĵyz ÿ", {"xĴyz Ÿ"}},
      {"XĴYZ", {"xĴyz Ÿ"}},
      {"numarası 2", {"Not numarası 21", "Not numarası 20", "Not numarası 2"}},
  };
  for (const auto& [q, expected] : searches) {
    auto found = c.get("/transcripts", {{"q", q}, {"page", "1"}});
    std::vector<std::string> texts;
    for (const auto& t : found.body["data"]) texts.push_back(t["raw_text"]);
    EXPECT_EQ(texts, expected) << q;
    // A search that finds nothing still reports one page, as "ıstanbul" shows.
    EXPECT_EQ(found.body["meta"]["last_page"], 1) << q;
  }
  // A query of blanks counts as no query: all three pages are back.
  EXPECT_EQ(c.get("/transcripts", {{"q", "   "}, {"page", "1"}}).body["meta"]["last_page"], 3);
}

// A category is found by its folded name: the same name in other capitals is
// the same category.
TEST_F(Contract, CategoriesMatchThroughTheFold) {
  auto c = signed_in("ayse@kelvora.test");
  const std::pair<const char*, const char*> names[] = {
      {"İŞ", "iş"}, {"Ĳssel", "ĳSSEL"}, {"ĴĶ", "ĵķ"}, {"Ÿeni", "ÿENİ"}, {"Çarşı", "ÇARŞI"}};
  for (auto [first, second] : names) {
    // Files a new note under the name and reads back the category it ended up in.
    auto category_of = [&](const char* name) {
      return c.get("/transcripts/" + std::to_string(post_note(c, "Not", name))).body["category"];
    };
    json filed = category_of(first);
    json again = category_of(second);
    EXPECT_EQ(again["id"], filed["id"]) << second;
    // The category keeps the spelling it was first given; the later one only finds it.
    EXPECT_EQ(again["name"], first) << second;
  }
}

TEST_F(Contract, EveryPageHoldsItsShareOfTheListOnce) {
  auto c = signed_in("ayse@kelvora.test");
  auto other = signed_in("mehmet@kelvora.test");
  std::vector<std::int64_t> newest_first;
  for (int i = 1; i <= 47; ++i) {
    // Each new id goes to the front, so the vector mirrors the order the list should have.
    newest_first.insert(newest_first.begin(), c.post("/transcripts", {{"raw_text", "Sayfa notu " + std::to_string(i)}})
                                                  .body["transcript"]["id"]
                                                  .get<std::int64_t>());
    if (i % 5 == 0) other.post("/transcripts", {{"raw_text", "Başkasının notu"}});  // ids of two users interleave
  }
  // Some notes go, from the start, the middle and the end of the list.
  for (std::size_t at : {46u, 20u, 0u}) {
    // The positions run from high to low, so erasing one does not shift those still to come.
    ASSERT_EQ(c.del("/transcripts/" + std::to_string(newest_first[at])).status, 200);
    newest_first.erase(newest_first.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::vector<std::int64_t> paged;
  // 47 notes less 3 leave 44: four full pages and one of 4. Page 6 lies past the end; it must add
  // no ids and still report the same totals.
  for (int page = 1; page <= 6; ++page) {
    auto answer = c.get("/transcripts", {{"page", std::to_string(page)}});
    EXPECT_EQ(answer.body["meta"]["total"], 44);
    EXPECT_EQ(answer.body["meta"]["last_page"], 5);
    for (const auto& t : answer.body["data"]) paged.push_back(t["id"]);
  }
  // Equality of the whole vectors rules out a missing note, one shown on two pages, a wrong order
  // and an id of the other user at once.
  EXPECT_EQ(paged, newest_first);
}

// The task has to exist before the deletion, or the empty list at the end would prove nothing.
// Deleting the same note again gets 404.
TEST_F(Contract, DeletingANoteTakesItsTasks) {
  auto c = signed_in("ayse@kelvora.test");
  std::int64_t id = post_note(c, "Ekmek almam lazım.", "Ev");
  wait_processed(c, id);
  ASSERT_EQ(c.get("/tasks").body.size(), 1u);
  auto deleted = c.del("/transcripts/" + std::to_string(id));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(c.get("/transcripts/" + std::to_string(id)).status, 404);
  EXPECT_EQ(c.del("/transcripts/" + std::to_string(id)).status, 404);
  EXPECT_EQ(c.get("/tasks").body.size(), 0u);
}

// One note gives two tasks, in the order of its sentences. Only the first names a day, "yarın", so
// only it has a due date; the other's is null.
TEST_F(Contract, TasksFilterAndTick) {
  auto c = signed_in("ayse@kelvora.test");
  wait_processed(c, post_note(c, "Faturayı yarın ödemem gerek. Annemi aramalıyım.", "Ev"));
  auto pending = c.get("/tasks", {{"status", "pending"}});
  ASSERT_EQ(pending.body.size(), 2u);
  const json& task = pending.body[0];
  EXPECT_EQ(task["content"], "Faturayı yarın ödemem gerek");
  EXPECT_EQ(task["status"], "pending");
  EXPECT_TRUE(task["due_date"].is_string());
  EXPECT_TRUE(pending.body[1]["due_date"].is_null());

  auto ticked = c.patch("/tasks/" + std::to_string(task["id"].get<std::int64_t>()), {{"status", "completed"}});
  ASSERT_EQ(ticked.status, 200);
  EXPECT_EQ(ticked.body["status"], "completed");
  // The ticked task moves from one filter to the other, and the unfiltered list still holds both.
  EXPECT_EQ(c.get("/tasks", {{"status", "pending"}}).body.size(), 1u);
  EXPECT_EQ(c.get("/tasks", {{"status", "completed"}}).body.size(), 1u);
  EXPECT_EQ(c.get("/tasks").body.size(), 2u);
  // A status outside the known ones is refused both as a new value and as a filter, rather than
  // giving an empty list.
  EXPECT_EQ(c.patch("/tasks/" + std::to_string(task["id"].get<std::int64_t>()), {{"status", "done"}}).status, 422);
  EXPECT_EQ(c.get("/tasks", {{"status", "done"}}).status, 422);
}

// Without a connected calendar, reading and adding both answer 428. The second user signs in with
// the calendar connected and starts with an empty day.
TEST_F(Contract, CalendarNeedsAConnectionAndListsToday) {
  auto offline = signed_in("mehmet@kelvora.test");
  auto refused = offline.get("/calendar/today");
  EXPECT_EQ(refused.status, 428);
  EXPECT_TRUE(refused.body["message"].is_string());
  EXPECT_EQ(offline.post("/calendar/events", {{"title", "x"}, {"start", today_at("10:00")}, {"end", today_at("11:00")}})
                .status,
            428);

  auto c = signed_in("ayse@kelvora.test", true);
  EXPECT_EQ(c.get("/calendar/today").body, json::array());
  auto added =
      c.post("/calendar/events", {{"title", "Doktor"}, {"start", today_at("14:30")}, {"end", today_at("15:00")}});
  ASSERT_EQ(added.status, 201);
  // Tomorrow's event must stay out of today's list. Breakfast is added after the doctor but starts
  // earlier, so the list has to be ordered by start, not by insertion.
  c.post("/calendar/events", {{"title", "Yarınki"}, {"start", tomorrow_at("09:00")}, {"end", tomorrow_at("10:00")}});
  c.post("/calendar/events", {{"title", "Kahvaltı"}, {"start", today_at("08:00")}, {"end", today_at("09:00")}});
  auto today = c.get("/calendar/today");
  ASSERT_EQ(today.body.size(), 2u);
  EXPECT_EQ(today.body[0]["title"], "Kahvaltı");
  EXPECT_EQ(today.body[1]["title"], "Doktor");
  EXPECT_EQ(today.body[1]["start"], today_at("14:30"));  // as it was sent
  EXPECT_EQ(today.body[1]["end"], today_at("15:00"));
  EXPECT_TRUE(today.body[1]["id"].is_number());

  // A null message means that the wording is left open and any text will do. The bodies have a
  // blank title, a start that is no time, an end before the start, and a note that this user does
  // not have.
  const std::pair<json, const char*> invalid_events[] = {
      {{{"title", " "}, {"start", today_at("10:00")}, {"end", today_at("11:00")}}, "Başlık boş olamaz."},
      {{{"title", "x"}, {"start", "yarın"}, {"end", today_at("11:00")}}, nullptr},
      {{{"title", "x"}, {"start", today_at("10:00")}, {"end", today_at("09:00")}}, nullptr},
      {{{"title", "x"}, {"start", today_at("10:00")}, {"end", today_at("11:00")}, {"note_id", 999}}, nullptr},
  };
  for (const auto& [body, message] : invalid_events) {
    auto answer = c.post("/calendar/events", body);
    // Either status passes, because a note_id that is not found may be answered with 404 while the
    // other bodies are invalid input.
    EXPECT_TRUE(answer.status == 422 || answer.status == 404) << body;
    EXPECT_TRUE(answer.body["message"].is_string()) << body;
    if (message) {
      EXPECT_EQ(answer.body["message"], message);
    }
  }
}

// First the brief of a user with nothing in it: the three lists are present as empty arrays, not
// null or missing, and the summary is still a string.
TEST_F(Contract, BriefHasItsFourFields) {
  auto c = signed_in("ayse@kelvora.test", true);
  auto empty = c.get("/brief/today");
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body["summary_text"].is_string());
  for (const char* list : {"calendar_events", "pending_tasks", "recent_summaries"})
    EXPECT_EQ(empty.body[list], json::array());

  wait_processed(c, post_note(c, "Raporu bitirmem lazım. Başka bir şey yok.", "İş"));
  c.post("/calendar/events", {{"title", "Toplantı"}, {"start", today_at("16:00")}, {"end", today_at("17:00")}});
  auto brief = c.get("/brief/today").body;
  // The comparison is exact, so an event carries just its title and start here, without id or end.
  // Tasks and summaries are plain strings, not objects.
  EXPECT_EQ(brief["calendar_events"], (json::array({{{"title", "Toplantı"}, {"start", today_at("16:00")}}})));
  EXPECT_EQ(brief["pending_tasks"], json::array({"Raporu bitirmem lazım"}));
  EXPECT_EQ(brief["recent_summaries"], json::array({"Raporu bitirmem lazım. Başka bir şey yok."}));
}

// With a limit of one, the first note uses up the allowance. The second ends as quota_exceeded
// without a note, and the use count stays at 1 because nothing was analysed.
TEST_F(Contract, QuotaStopsTheAnalysis) {
  start({"--free-ai-limit", "1"});
  auto c = signed_in("ayse@kelvora.test");
  EXPECT_EQ(wait_processed(c, post_note(c, "İlk not.", "Genel"))["status"], "processed");
  json second = wait_processed(c, post_note(c, "İkinci not.", "Genel"));
  EXPECT_EQ(second["status"], "quota_exceeded");
  EXPECT_TRUE(second["note"].is_null());
  auto me = c.get("/users/me").body;
  EXPECT_EQ(me["entitlements"]["ai"], (json{{"used", 1}, {"limit", 1}}));
}

// Leaves a note, a task, an event and a used analysis behind before the account goes, so that each
// of the later checks has something to miss.
TEST_F(Contract, AccountDeletionRemovesEverything) {
  auto c = signed_in("ayse@kelvora.test", true);
  wait_processed(c, post_note(c, "Sunumu hazırlamam lazım yarın.", "İş"));
  c.post("/calendar/events", {{"title", "Toplantı"}, {"start", today_at("16:00")}, {"end", today_at("17:00")}});
  // Kept from before the deletion, to show that neither the access token nor the refresh token
  // outlives the account.
  std::string old_refresh = c.refresh_token;

  EXPECT_EQ(c.del("/users/me").status, 200);
  EXPECT_EQ(c.get("/users/me").status, 401);
  EXPECT_EQ(c.post("/auth/refresh", {{"refresh_token", old_refresh}}).status, 401);

  // The same address gets a fresh account: no use counted, no calendar, no notes or tasks. The
  // last check posts a text on the deleted note's subject, which must not bring back its category.
  auto again = signed_in("ayse@kelvora.test");
  auto me = again.get("/users/me").body;
  EXPECT_EQ(me["entitlements"]["ai"]["used"], 0);
  EXPECT_EQ(me["calendar_connected"], false);
  EXPECT_EQ(again.get("/transcripts", {{"page", "1"}}).body["meta"]["total"], 0);
  EXPECT_EQ(again.get("/tasks").body, json::array());
  EXPECT_EQ(again.post("/transcripts", {{"raw_text", "Sunum"}}).body["suggested_category"], nullptr);
}

// The first two origins are accepted without any option; the third only because it is passed at
// start.
TEST_F(Contract, CrossOriginOnlyForTheAppAndTheDevServer) {
  start({"--allow-origin", "http://127.0.0.1:5173"});
  auto c = signed_in("ayse@kelvora.test");
  for (const char* origin : {"kelvora-app://localhost", "http://localhost:1420", "http://127.0.0.1:5173"}) {
    auto preflight = c.raw("OPTIONS", "/api/transcripts",
                           {{"Origin", origin},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.status, 204) << origin;
    // Gives an empty string for an absent header, so a missing one fails the comparison instead of
    // dereferencing end().
    auto header = [&](const char* name) {
      auto it = preflight.headers.find(name);
      return it == preflight.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
    EXPECT_NE(header("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    EXPECT_NE(header("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
    auto unauthorised = c.raw("GET", "/api/users/me", {{"Origin", origin}});
    EXPECT_EQ(unauthorised.status, 401);
    // A refusal carries the header too; without it a browser would hide the 401 from the page,
    // which could not tell it from a network failure.
    EXPECT_EQ(unauthorised.headers.find("Access-Control-Allow-Origin")->second, origin);
  }
  auto foreign = c.raw("OPTIONS", "/api/transcripts",
                       {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.headers.count("Access-Control-Allow-Origin"), 0u);
  // Even with a valid token the answer to a foreign origin lacks the header, so a browser does not
  // let that page read it.
  auto read = c.raw("GET", "/api/users/me",
                    {{"Origin", "https://evil.example"}, {"Authorization", "Bearer " + c.access_token}});
  EXPECT_EQ(read.headers.count("Access-Control-Allow-Origin"), 0u);
}
