#include "viewers/rich_text/view/rich_text_view.h"

#include <string>

#include <gtest/gtest.h>


namespace orvik::richtext {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A link's tooltip must name the host a click reaches, whole: a letter of
// another script shows as the punycode the browser reaches, an address that
// reorders or hides its text does not open and shows what hides it, and a
// long address is cut only after its host.
TEST(LinkTooltip, NamesTheHostAClickReachesWholeAndNoOtherAddress) {
  const std::string label(60, 'a');
  const std::string longHost = "trusted-bank.example." + label + "." + label + "." + label + ".evil.example";
  struct Case {
    const char* what;
    std::string target;
    bool opens;
    std::string tooltip;
  } cases[] = {
      {"a Cyrillic letter in the host", "https://p\u0430ypal.example/login", true,
       "https://xn--pypal-4ve.example/login"},
      {"a right-to-left override in the fragment", "https://evil.example/#\u202Etxt.exe", false,
       "https://evil.example/#\uFFFDtxt.exe"},
      {"a host padded with zero-width spaces", "https://trusted-bank.example" + repeated("\u200B", 280) + ".evil.example/",
       false, "https://trusted-bank.example" + repeated("\uFFFD", 272) + "\u2026"},
      {"a host padded with escaped soft hyphens",
       "https://trusted-bank.example" + repeated("%C2%AD", 280) + ".evil.example/", false,
       "https://trusted-bank.example" + repeated("%C2%AD", 45) + "%C\u2026"},
      {"a long host and a longer path, cut after the host", "https://" + longHost + "/" + std::string(400, 'p'), true,
       "https://" + longHost + "/" + std::string(300 - 9 - longHost.size(), 'p') + "\u2026"},
      {"a name that is fine in another script", "https://b\u00FCcher.example/kaufen", true,
       "https://xn--bcher-kva.example/kaufen"},
      {"an ordinary fragment", "https://example.org/guide#section-2", true, "https://example.org/guide#section-2"},
      {"a long path", "https://example.org/" + std::string(400, 'a'), true,
       "https://example.org/" + std::string(280, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opensLink(c.target), c.opens) << c.what;
    EXPECT_EQ(linkTooltip(c.target), c.tooltip) << c.what;
  }
}

}  // namespace
}  // namespace orvik::richtext
