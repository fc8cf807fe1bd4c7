// The local sign-in page behind both providers' start pages. It stands in for
// Google's and Apple's consent screens: pick or type a test user, optionally
// connect the calendar, and the browser is sent to the app's sign-in link.
#include "auth/users.h"
#include "routes.h"

#include <cctype>

namespace kelvora::http {

namespace {

// The handlers keep copies of this struct but not of the text behind its pointers, so the strings
// must last as long as the program, as literals do.
struct Provider {
  const char* id;
  const char* label;
  const char* path;  // where the start page lives and the form posts to
};

constexpr Provider kGoogle{"google", "Google", "/auth/google/redirect"};
constexpr Provider kApple{"apple", "Apple", "/api/auth/apple/authorize"};

// Makes text fit for HTML content and for attribute values in either kind of quotes. It reads the
// input once and writes to a new string, so the ampersand that starts a replacement is not escaped
// again.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The app's own value from its start address, handed back in the sign-in
// link so that the app can tell a link it asked for from one it did not.
// Percent-encoded as a query value.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: std::isalnum is undefined for negative values other than EOF, and
  // a negative c >> 4 would index before kHex. The letter ş is the bytes C5 9F and becomes %C5%9F:
  // 197 >> 4 is 12, C, and 197 & 15 is 5.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Callers pass action, state and error raw, as they are escaped here; the label goes in as it is
// because it comes from the constants above.
std::string page(const Provider& provider, std::string_view action, std::string_view state, std::string_view error) {
  std::string html = R"(<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kelvora — )" + std::string(provider.label) +
                     R"( ile giriş</title>
<style>
body{font-family:system-ui,sans-serif;background:#f5f3ff;margin:0;display:flex;justify-content:center}
main{background:#fff;margin:3rem 1rem;padding:2rem;border-radius:1rem;max-width:26rem;width:100%;box-shadow:0 4px 20px #0001}
label{display:block;margin:1rem 0 .25rem;font-size:.9rem}
input[type=email],input[type=text],select{width:100%;box-sizing:border-box;padding:.6rem .9rem;border:1px solid #ddd;border-radius:999px}
.check{display:flex;gap:.5rem;align-items:center;margin-top:1rem}
button{margin-top:1.5rem;width:100%;padding:.7rem;border:0;border-radius:999px;background:#6d28d9;color:#fff;font-size:1rem}
.muted{color:#666;font-size:.85rem}.error{color:#b91c1c}
</style></head><body><main>
<h1>Kelvora</h1>
<p class="muted">Yerel test girişi: )" +
                     std::string(provider.label) + R"( hesabı yerine bir test kullanıcısı seç ya da yaz.</p>
)";
  if (!error.empty()) html += "<p class=\"error\">" + escape(error) + "</p>\n";
  html += "<form method=\"post\" action=\"" + escape(action) + "\">\n";
  // The form's action keeps only the flow, so this field is what carries the state into the POST,
  // and again through each refused attempt.
  if (!state.empty()) html += "<input type=\"hidden\" name=\"state\" value=\"" + escape(state) + "\">\n";
  html += R"(
<label for="email">E-posta</label>
<input id="email" name="email" type="email" list="test-users" required autofocus placeholder="ayse@kelvora.test">
<datalist id="test-users">
<option value="ayse@kelvora.test">Ayşe Yılmaz</option>
<option value="mehmet@kelvora.test">Mehmet Kaya</option>
<option value="deniz@kelvora.test">Deniz Demir</option>
</datalist>
<label for="name">Ad (isteğe bağlı)</label>
<input id="name" name="name" type="text" placeholder="Ayşe Yılmaz">
<label for="plan">Plan</label>
<select id="plan" name="plan"><option value="">değiştirme (yeni kullanıcı: Free)</option>
<option value="free">Free</option><option value="pro">Pro</option></select>
<div class="check"><input id="calendar" name="calendar" type="checkbox" value="1">
<label for="calendar" style="margin:0">Google Takvim'i bağla</label></div>
<button type="submit">Devam et</button>
</form></main></body></html>
)";
  return html;
}

// GET shows the form and POST on the same path handles it. The POST handler holds store and
// settings by reference, so both must outlive the server's routes; provider and the small lambdas
// are copied into the handlers.
void add_pages(httplib::Server& server, store::Store& store, const ServiceSettings& settings,
               const Provider& provider) {
  // Keeps the flow in the form's address, as in /auth/google/redirect?flow=desktop, so that the
  // POST is checked by wrong_flow too.
  auto action = [provider](const httplib::Request& req) {
    return std::string(provider.path) + (req.has_param("flow") ? "?flow=" + req.get_param_value("flow") : "");
  };
  // A missing flow passes, but one that is present must be exactly "desktop"; an empty value is
  // refused.
  auto wrong_flow = [](const httplib::Request& req) {
    return req.has_param("flow") && req.get_param_value("flow") != "desktop";
  };
  // From the start address's query, then from the form that keeps it.
  auto state = [](const httplib::Request& req) { return req.get_param_value("state"); };
  constexpr const char* kHtmlType = "text/html; charset=utf-8";

  server.Get(provider.path, [=](const httplib::Request& req, httplib::Response& res) {
    if (wrong_flow(req)) {
      res.status = 400;
      return res.set_content(page(provider, action(req), state(req), "Bu giriş akışı desteklenmiyor."), kHtmlType);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(page(provider, action(req), state(req), ""), kHtmlType);
  });

  server.Post(provider.path, [=, &store, &settings](const httplib::Request& req, httplib::Response& res) {
    // Set before the checks so that the error pages carry it as well as the redirect, whose link
    // holds a ticket.
    res.set_header("Cache-Control", "no-store");
    if (wrong_flow(req)) {
      res.status = 400;
      return res.set_content(page(provider, action(req), state(req), "Bu giriş akışı desteklenmiyor."), kHtmlType);
    }
    // Browsers leave an unticked checkbox out of the form, and a missing parameter reads as empty,
    // so the calendar is connected only when a value came.
    auth::SignInForm form{req.get_param_value("email"), req.get_param_value("name"), std::nullopt,
                          !req.get_param_value("calendar").empty()};
    // The first choice in the list posts an empty value; the plan then stays nullopt, meaning no
    // change, instead of becoming an empty plan name.
    if (!req.get_param_value("plan").empty()) form.plan = req.get_param_value("plan");
    // Runs before any store call, so a refused form writes nothing. The page comes back with its
    // flow and state, but the typed fields start empty again.
    if (auto error = auth::validate(form)) {
      res.status = 422;
      return res.set_content(page(provider, action(req), state(req), *error), kHtmlType);
    }
    // The sign-in comes first because the ticket is issued for the user id it returns.
    std::int64_t user = store.sign_in(form, provider.id);
    std::string link =
        std::string("kelvora://auth/") + provider.id + "?ticket=" + store.issue_ticket(user, provider.id, settings);
    // Encoded so that a character such as & or # in the state cannot end the value early: the
    // state "a&b" is sent as a%26b.
    if (!state(req).empty()) link += "&state=" + query_value(state(req));
    res.status = 302;
    res.set_header("Location", link);
    // The body offers the same link for a browser that does not open the app by itself. It needs
    // HTML escaping on top of the percent-encoding, because the & before state stands inside an
    // attribute.
    res.set_content("<!doctype html><meta charset=\"utf-8\"><p>Kelvora açılıyor… Açılmazsa <a href=\"" + escape(link) +
                        "\">buraya tıkla</a>.</p>",
                    kHtmlType);
  });
}

}  // namespace

void add_signin_pages(httplib::Server& server, store::Store& store, const ServiceSettings& settings) {
  add_pages(server, store, settings, kGoogle);
  add_pages(server, store, settings, kApple);
}

}  // namespace kelvora::http
