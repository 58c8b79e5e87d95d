#include "recognition/window_text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TabReport tab(std::string url, std::string title, std::string hint = "") {
  TabReport t;
  t.url = std::move(url);
  t.title = std::move(title);
  t.hint = std::move(hint);
  return t;
}

TEST(WindowText, TextOwnPageAndKinds) {
  auto invoice = build_window_text({"chrome", "Invoice 42 - Google Chrome", 0},
                                   tab("https://billing.acme.com/inv/42", "Invoice 42"), std::nullopt,
                                   std::nullopt, {});
  EXPECT_EQ(invoice.window_text, "Invoice 42  https://billing.acme.com/inv/42");
  EXPECT_EQ(invoice.full_text, invoice.window_text);
  EXPECT_TRUE(invoice.tab);

  // A tab report only counts for a browser.
  auto word = build_window_text({"winword", "Plan.docx", 0}, tab("https://x.com", "X"), std::nullopt,
                                std::nullopt, {});
  EXPECT_EQ(word.window_text, "Plan.docx");
  EXPECT_FALSE(word.tab);

  struct OwnCase {
    std::string app, title;
    std::optional<TabReport> tab;
    bool own;
  };
  const std::vector<OwnCase> own_cases{
      {"chrome", "x", tab("https://app.pelmorin.com/now", "Now"), true},
      {"chrome", "x", tab("https://APP.PELMORIN.COM/now", "Now"), true},
      {"chrome", "Quorvane notes", tab("https://acme.com", "Acme"), false},
      {"chrome", "Quorvane", std::nullopt, true},
      {"chrome", "Today | Quorvane", std::nullopt, true},
      {"chrome", "Today|Quorvane", std::nullopt, true},
      {"chrome", "Quorvane: board", std::nullopt, true},
      {"chrome", "Quorvane notes", std::nullopt, false},
      {"chrome", "MyQuorvane", std::nullopt, false},
      {"quorvane", "anything", std::nullopt, true},
      {"qv-observer", "Observer", std::nullopt, true},
      {"notes", "Quorvane", std::nullopt, false},
  };
  for (const auto& c : own_cases) EXPECT_EQ(is_own_page(c.app, c.title, c.tab), c.own) << c.app << " " << c.title;

  struct KindCase {
    std::string app;
    bool tool, chat;
  };
  const std::vector<KindCase> kinds{
      {"Code.exe", true, false},           {"WindowsTerminal.exe", true, false}, {"my-terminal-tool.exe", true, false},
      {"codex.exe", false, false},         {"Notepad.exe", false, false},        {"notepad++", true, false},
      {"gnome-terminal-server", true, false}, {"slack", false, true},            {"thunderbird", false, true},
      {"hotmail-helper", false, true},     {"chrome", false, false},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(is_tool_app(k.app), k.tool) << k.app;
    EXPECT_EQ(is_chat_app(k.app), k.chat) << k.app;
  }
}

TEST(WindowText, ScreenTextPaths) {
  const std::optional<std::string> head = std::string("Acme  invoice\npassword: hunter2");
  const std::optional<std::string> tail = std::string("$ git push acme main");
  struct Case {
    std::string name;
    Sample sample;
    std::optional<TabReport> tab;
    ScreenTextGates gates;
    std::string window_text;
    std::optional<std::string> screen_text;
    std::string full_text;
  };
  const std::string redacted_head = "Acme invoice password: [hidden]";
  const std::vector<Case> cases{
      {"ordinary program, ai off: appended", {"excel", "Budget", 0}, std::nullopt, {true, false, false},
       "Budget " + redacted_head, std::nullopt, "Budget " + redacted_head},
      {"screen reading off", {"excel", "Budget", 0}, std::nullopt, {false, true, true}, "Budget", std::nullopt, "Budget"},
      {"tab, ai off: nothing", {"chrome", "t", 0}, tab("https://a.com", "A"), {true, false, true},
       "A  https://a.com", std::nullopt, "A  https://a.com"},
      {"tab, ai on: head beside", {"chrome", "t", 0}, tab("https://a.com", "A"), {true, true, false},
       "A  https://a.com", redacted_head, "A  https://a.com " + redacted_head},
      {"tool, ai off", {"code", "main.rs", 0}, std::nullopt, {true, false, true}, "main.rs", std::nullopt, "main.rs"},
      {"tool, tool windows off", {"code", "main.rs", 0}, std::nullopt, {true, true, false}, "main.rs", std::nullopt,
       "main.rs"},
      {"tool, both on: tail beside", {"code", "main.rs", 0}, std::nullopt, {true, true, true}, "main.rs",
       "$ git push acme main", "main.rs $ git push acme main"},
      {"own page: never read", {"quorvane", "Observer", 0}, std::nullopt, {true, true, true}, "Observer",
       std::nullopt, "Observer"},
  };
  for (const auto& c : cases) {
    auto w = build_window_text(c.sample, c.tab, head, tail, c.gates);
    EXPECT_EQ(w.window_text, c.window_text) << c.name;
    EXPECT_EQ(w.screen_text, c.screen_text) << c.name;
    EXPECT_EQ(w.full_text, c.full_text) << c.name;
  }
  // Blank screen text beside a tab adds nothing.
  auto blank = build_window_text({"chrome", "t", 0}, tab("https://a.com", "A"), std::string("   "), std::nullopt,
                                 {true, true, false});
  EXPECT_FALSE(blank.screen_text);
  EXPECT_EQ(blank.full_text, "A  https://a.com");
  // No fresh screen text: nothing added.
  auto none = build_window_text({"excel", "Budget", 0}, std::nullopt, std::nullopt, std::nullopt, {true, true, true});
  EXPECT_EQ(none.window_text, "Budget");
}

TEST(Redaction, WordsAndPrefixes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"db_password=hunter2 ok", "db_password=[hidden] ok"},
      {"API_KEY:x", "API_KEY:[hidden]"},
      {"token: abc123 next", "token: [hidden] next"},
      {"token=\nabc123 next", "token= [hidden] next"},
      {"Password : hunter2 after", "Password : [hidden] after"},
      {"secret = s3cr3t", "secret = [hidden]"},
      {"secret then : word", "secret then : word"},
      {"https://acme.com/reset-password?x=1", "https://acme.com/reset-password?x=1"},
      {"see https://ann:pw@git.acme.com/repo.git", "see [hidden]"},
      {"key \"sk-proj1234567890abcd\" here", "key [hidden] here"},
      {"(ghp_ABCDEFGHIJKLMNOP)", "[hidden]"},
      {"sk-short", "sk-short"},
      {"github_pat_11ABCDEFG0", "[hidden]"},
      {"xoxb-123456789012", "[hidden]"},
      {"AKIAIOSFODNN7EXAMPLE", "[hidden]"},
      {"qvdt_0123456789abcdef", "[hidden]"},
      {"eyJhbGciOiJIUzI1NiJ9.e30", "[hidden]"},
      {"eyJhbGciOiJIUzI1N", "eyJhbGciOiJIUzI1N"},
      {"a1b2c3d4-e5f6-a7b8-c9d0-e1", "[hidden]"},           // 26 mixed characters
      {"ab12cd34ef56gh78ij90klm", "ab12cd34ef56gh78ij90klm"},  // 23
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwxyzabcd"},
      {"[hidden] stays", "[hidden] stays"},
      {"  two\n\nlines  here ", "two lines here"},
      {"", ""},
      // Secrets in the query of an address, whether or not the address names a secret word.
      {"open https://acme.com/reset-password?token=Zm9vYmFy1234&x=1 now",
       "open https://acme.com/reset-password?token=[hidden]&x=1 now"},
      {"https://app.acme.com/oauth/cb?code=4/0AbCd&state=xyz", "https://app.acme.com/oauth/cb?code=[hidden]&state=xyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_screen_text(c.in), c.out) << c.in;
}

TEST(Redaction, SecretQueryValuesOfAnAddress) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"https://acme.com/a?b=1&c=2#top", "https://acme.com/a?b=1&c=2#top"},
      {"https://acme.com/reset?token=abc&lang=en", "https://acme.com/reset?token=[hidden]&lang=en"},
      {"https://x.io/cb?code=4%2F0Ab&state=s1", "https://x.io/cb?code=[hidden]&state=s1"},
      {"https://x.io/cb#access_token=ya29.a0&token_type=Bearer&expires_in=3599",
       "https://x.io/cb#access_token=[hidden]&token_type=[hidden]&expires_in=3599"},
      {"https://b.s3.amazonaws.com/f.pdf?X-Amz-Credential=AKID%2F2025&X-Amz-Signature=fe5f80&X-Amz-Expires=900",
       "https://b.s3.amazonaws.com/f.pdf?X-Amz-Credential=[hidden]&X-Amz-Signature=[hidden]&X-Amz-Expires=900"},
      {"https://acct.blob.core.windows.net/c/f?sv=2022&sig=abc%3D&se=2025", "https://acct.blob.core.windows.net/c/f?sv=2022&sig=[hidden]&se=2025"},
      {"https://x.io/login?user=ann;password=pw1;next=/", "https://x.io/login?user=ann;password=[hidden];next=/"},
      {"https://x.io/a?API_KEY=k1&empty=&token=", "https://x.io/a?API_KEY=[hidden]&empty=&token="},
      {"https://ann:pw@git.acme.com/r?x=1", "https://[hidden]@git.acme.com/r?x=1"},
      {"https://git.acme.com/r?mail=ann@acme.com", "https://git.acme.com/r?mail=ann@acme.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_query_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
