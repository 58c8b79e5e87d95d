#include "recognition/place_keys.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct AddressCase {
  std::string url;
  std::optional<std::string> key;
};

TEST(PlaceKeys, FromAddresses) {
  const std::vector<AddressCase> cases{
      // schemes
      {"HTTPS://acme.com/shop", "acme.com"},
      {"mailto:ann@acme.com", std::nullopt},
      {"file:///C:/work/plan.txt", std::nullopt},
      {"chrome://settings", std::nullopt},
      {"acme.com/shop", std::nullopt},
      {"://acme.com", std::nullopt},
      // user information, www, case and port
      {"https://ann:pw@www.Acme.COM:8443/a/b", "acme.com:8443"},
      {"http://localhost:5173/dashboard", "localhost:5173"},
      {"https://acme.com/blog/2024/very/long/path?utm=1#top", "acme.com"},
      {"https://acme.com/contact", "acme.com"},
      // ignored hosts, also with a port; the maker's domain and its sub-hosts
      {"https://www.google.com/search?q=acme", std::nullopt},
      {"https://www.youtube.com:443/watch?v=x", std::nullopt},
      {"https://pelmorin.com/", std::nullopt},
      {"https://app.pelmorin.com/now", std::nullopt},
      {"https://meet.google.com/abc-defg-hij", std::nullopt},
      // Figma keeps the file id's case; one segment gives none
      {"https://www.figma.com/file/AbC123xyz/Brand-Kit?node-id=1", "figma.com/file/AbC123xyz"},
      {"https://figma.com/design/AbC123xyz", "figma.com/design/AbC123xyz"},
      {"https://figma.com/files", std::nullopt},
      // Notion
      {"https://www.notion.so/AcmeWiki", "notion/acmewiki"},
      {"https://notion.so/Acme/Roadmap-1a2b/extra", "notion/acme/roadmap-1a2b"},
      {"https://acme.notion.site/", "acme.notion.site"},
      {"https://notion.site/Acme-Docs", "notion/acme-docs"},
      // repositories
      {"https://github.com/AcmeCo/Web-Site", "github.com/acmeco/web-site"},
      {"https://github.com/AcmeCo/Web-Site/issues/42", "github.com/acmeco/web-site"},
      {"https://github.com/", std::nullopt},
      {"https://gitlab.com/acme/api/-/merge_requests/3", "gitlab.com/acme/api"},
      {"https://bitbucket.org/acme/app/src", "bitbucket.org/acme/app"},
      // boards, designs, chats
      {"https://www.canva.com/design/DAF1/edit", "canva.com/design/daf1"},
      {"https://trello.com/b/XyZ12/acme-launch", "trello.com/b/xyz12"},
      {"https://trello.com/u/ann", std::nullopt},
      {"https://claude.ai/chat/Abc-1", "claude.ai/chat/abc-1"},
      {"https://chatgpt.com/c/68AB", "chatgpt.com/c/68ab"},
      {"https://www.klaviyo.com/flow/QxY/edit", "klaviyo.com/flow/qxy"},
      // Facebook and Google Ads
      {"https://business.facebook.com/adsmanager?business_id=77&act=123", "facebook act=123"},
      {"https://adsmanager.facebook.com/x?act=&business_id=77", "facebook business=77"},
      {"https://www.facebook.com/acme", std::nullopt},
      {"https://ads.google.com/aw/overview?ocid=555&__c=999", "google ads 555"},
      {"https://ads.google.com/aw/overview?__c=999", "google ads 999"},
      // Google Docs, Drive, Gmail, Search Console, Analytics
      {"https://docs.google.com/document/d/1AbC/edit#heading=h", "docs.google.com/document/d/1AbC"},
      {"https://docs.google.com/spreadsheets/d/1XyZ/view", "docs.google.com/spreadsheets/d/1XyZ"},
      {"https://docs.google.com/document/u/0/", std::nullopt},
      {"https://docs.google.com/document/d", std::nullopt},
      {"https://drive.google.com/drive/folders/0BxF", "drive.google.com/folders/0BxF"},
      {"https://drive.google.com/file/d/1FiLe/view", "drive.google.com/file/1FiLe"},
      {"https://mail.google.com/mail/u/0/#inbox/FMfcgzGtwzvKbBgqXyZ", "gmail FMfcgzGtwzvKbBgqXyZ"},
      {"https://mail.google.com/mail/u/0/#inbox", std::nullopt},
      {"https://mail.google.com/mail/u/0/", std::nullopt},
      {"https://search.google.com/search-console?resource_id=sc-domain:acme.com", "search console sc-domain:acme.com"},
      {"https://analytics.google.com/analytics/web/#/a1b2/p123456/reports", "google analytics p123456"},
      {"https://analytics.google.com/analytics/web/#/p12345/reports", std::nullopt},
      // Outlook, Slack
      {"https://outlook.office.com/mail/inbox/id/AAQkAD%3D", "outlook AAQkAD%3D"},
      {"https://outlook.live.com/mail/0/inbox", std::nullopt},
      {"https://app.slack.com/client/T01ABC/C02XYZ", "slack t01abc/c02xyz"},
      {"https://app.slack.com/client/T01ABC", std::nullopt},
      // Shopify
      {"https://admin.shopify.com/store/Acme-Shop/products", "admin.shopify.com/store/acme-shop"},
      {"https://admin.shopify.com:443/store/Acme-Shop", "admin.shopify.com/store/acme-shop"},
      {"https://admin.shopify.com/", std::nullopt},
      {"https://acme-shop.myshopify.com:8080/admin", "acme-shop.myshopify.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_key("chrome", c.url, "ignored title", true), c.key) << c.url;
}

TEST(PlaceKeys, Helpers) {
  std::vector<std::string_view> segs{"a", "d", "x", "d", "y"};
  EXPECT_EQ(segment_after(segs, "d"), "x");
  EXPECT_EQ(segment_after(segs, "y"), std::nullopt);
  EXPECT_EQ(segment_after(segs, "D"), std::nullopt);
  EXPECT_EQ(query_value("a&act=&act=5&b=1", "act"), "5");
  EXPECT_EQ(query_value("act", "act"), std::nullopt);
  EXPECT_EQ(query_value("x=a+b%20c", "x"), "a+b%20c");
}

TEST(PlaceKeys, TitleCounters) {
  struct Case {
    std::string title, cleaned;
  };
  const std::vector<Case> cases{
      {"(3) Inbox", " Inbox"},
      {"Inbox (1234)", "Inbox "},
      {"Inbox (12", "Inbox "},
      {"Inbox (12x", "Inbox (12x"},
      {"Inbox (12345)", "Inbox (12345)"},
      {"Inbox () (a1)", "Inbox () (a1)"},
      {"(7)(8) Ledger", " Ledger"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_counters(c.title), c.cleaned) << c.title;
}

TEST(PlaceKeys, FromTitles) {
  struct Case {
    std::string app, title;
    bool browser;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{
      {"excel", "(3) Acme Budget 2025.xlsx 45% @ Excel", false, "excel|acme budget 2025.xlsx excel"},
      {"photoshop", "Logo\u00A0FINAL.psd % 100%", false, "photoshop|logo final.psd"},
      {"notes", "(12x Plan", false, "notes|(12x plan"},
      {"excel", "Excel", false, std::nullopt},
      {"word", "(2) Hi", false, std::nullopt},
      {" Slack ", "slack", false, std::nullopt},
      {"chrome", "Acme dashboard", true, std::nullopt},
      {"chrome", "Acme dashboard", true, std::nullopt},
      {"word", "\u00C9T\u00C9 PLANNING", false, "word|\u00E9t\u00E9 planning"},
  };
  for (const auto& c : cases) EXPECT_EQ(place_key(c.app, "  ", c.title, c.browser), c.key) << c.title;

  // Cut to 100 characters after lower-casing, never inside a character.
  std::string longer;
  for (int i = 0; i < 60; ++i) longer += "\u00C9a";
  auto key = place_key("word", "", longer, false);
  ASSERT_TRUE(key);
  std::string expected = "word|";
  for (int i = 0; i < 50; ++i) expected += "\u00E9a";
  EXPECT_EQ(*key, expected);
}

}  // namespace
}  // namespace qv
