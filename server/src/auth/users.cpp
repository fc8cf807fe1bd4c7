/*
 * Tidies the sign-in form in place, then checks it field by field and reports the first failure.
 */
#include "users.h"

#include <algorithm>

#include <kelvora/server/text/turkish.h>

namespace kelvora::auth {

std::optional<std::string> validate(SignInForm& form) {
  form.email = text::trim(form.email);
  // Lowers ASCII letters only, so the bytes of multi-byte UTF-8 characters pass unchanged.
  std::transform(form.email.begin(), form.email.end(), form.email.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  auto at = form.email.find('@');
  bool plain = std::none_of(form.email.begin(), form.email.end(),
                            [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '<' || c == '>'; });
  // One '@' with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" fail.
  if (at == std::string::npos || at == 0 || at + 1 == form.email.size() ||
      form.email.find('@', at + 1) != std::string::npos || form.email.size() > 254 || !plain) {
    return "Geçerli bir e-posta adresi girin.";
  }
  form.name = text::trim(form.name);
  if (form.name.size() > 200) return "Ad en fazla 200 bayt olabilir.";
  if (form.plan && *form.plan != "free" && *form.plan != "pro") return "Plan free ya da pro olmalı.";
  return std::nullopt;
}

}  // namespace kelvora::auth
