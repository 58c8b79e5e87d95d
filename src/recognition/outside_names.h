// The fixed tables of outside names that recognition is built on: browsers,
// meeting apps and services, chat and mail apps, editors and terminals, secret
// words and token prefixes, stop words, shared and ignored hosts and the hosts
// of the place-key rules. Chosen once, here, because place keys and client
// addresses are compared with what the server stores: every module that needs
// a host name takes it from this file.
#pragma once

#include <array>
#include <string_view>

namespace qv {

// ---- Our own names ----
inline constexpr std::string_view PRODUCT_NAME_LOWER = "quorvane";
inline constexpr std::string_view PACKAGE_NAME = "qv-observer";
inline constexpr std::string_view MAKER_STEM = "pelmorin";
inline constexpr std::string_view MAKER_DOMAIN = "pelmorin.com";
// The prefix the server gives its device tokens.
inline constexpr std::string_view DEVICE_TOKEN_PREFIX = "qvdt_";

// ---- Service hosts (lower case, without "www.") ----
inline constexpr std::string_view GOOGLE_HOST = "google.com";
inline constexpr std::string_view GOOGLE_DOCS_HOST = "docs.google.com";
inline constexpr std::string_view GOOGLE_DRIVE_HOST = "drive.google.com";
inline constexpr std::string_view GMAIL_HOST = "mail.google.com";
inline constexpr std::string_view GOOGLE_CALENDAR_HOST = "calendar.google.com";
inline constexpr std::string_view GOOGLE_MEET_HOST = "meet.google.com";
inline constexpr std::string_view GOOGLE_NEWS_HOST = "news.google.com";
inline constexpr std::string_view GOOGLE_ANALYTICS_HOST = "analytics.google.com";
inline constexpr std::string_view GOOGLE_ADS_HOST = "ads.google.com";
inline constexpr std::string_view SEARCH_CONSOLE_HOST = "search.google.com";

inline constexpr std::string_view SHOPIFY_ADMIN_HOST = "admin.shopify.com";
inline constexpr std::string_view SHOPIFY_HOST = "shopify.com";
inline constexpr std::string_view SHOPIFY_SHOPS_DOMAIN = "myshopify.com";

inline constexpr std::string_view KLAVIYO_HOST = "klaviyo.com";
inline constexpr std::string_view KLAVIYO_APP_HOST = "app.klaviyo.com";
inline constexpr std::string_view MAILCHIMP_HOST = "mailchimp.com";
inline constexpr std::string_view HUBSPOT_HOST = "hubspot.com";
inline constexpr std::string_view HUBSPOT_APP_HOST = "app.hubspot.com";

inline constexpr std::string_view FACEBOOK_HOST = "facebook.com";
inline constexpr std::string_view FACEBOOK_MOBILE_HOST = "m.facebook.com";
inline constexpr std::string_view FACEBOOK_WEB_HOST = "web.facebook.com";
inline constexpr std::string_view FACEBOOK_BUSINESS_HOST = "business.facebook.com";
inline constexpr std::string_view FACEBOOK_ADS_HOST = "adsmanager.facebook.com";
inline constexpr std::string_view INSTAGRAM_HOST = "instagram.com";
inline constexpr std::string_view LINKEDIN_HOST = "linkedin.com";
inline constexpr std::string_view X_HOST = "x.com";
inline constexpr std::string_view TWITTER_HOST = "twitter.com";
inline constexpr std::string_view YOUTUBE_HOST = "youtube.com";
inline constexpr std::string_view TIKTOK_HOST = "tiktok.com";
inline constexpr std::string_view REDDIT_HOST = "reddit.com";
inline constexpr std::string_view NETFLIX_HOST = "netflix.com";
inline constexpr std::string_view WHATSAPP_WEB_HOST = "web.whatsapp.com";
inline constexpr std::string_view BING_HOST = "bing.com";
inline constexpr std::string_view DUCKDUCKGO_HOST = "duckduckgo.com";
inline constexpr std::string_view AMAZON_US_HOST = "amazon.com";
inline constexpr std::string_view AMAZON_UK_HOST = "amazon.co.uk";

inline constexpr std::string_view GITHUB_HOST = "github.com";
inline constexpr std::string_view GITLAB_HOST = "gitlab.com";
inline constexpr std::string_view BITBUCKET_HOST = "bitbucket.org";
inline constexpr std::string_view VERCEL_HOST = "vercel.com";

inline constexpr std::string_view FIGMA_HOST = "figma.com";
inline constexpr std::string_view CANVA_HOST = "canva.com";
inline constexpr std::string_view NOTION_HOST = "notion.so";
inline constexpr std::string_view NOTION_SITE_HOST = "notion.site";
inline constexpr std::string_view TRELLO_HOST = "trello.com";

inline constexpr std::string_view SLACK_HOST = "slack.com";
inline constexpr std::string_view SLACK_APP_HOST = "app.slack.com";
inline constexpr std::string_view TEAMS_HOST = "teams.microsoft.com";
inline constexpr std::string_view OUTLOOK_WORK_HOST = "outlook.office.com";
inline constexpr std::string_view OUTLOOK_PERSONAL_HOST = "outlook.live.com";
inline constexpr std::string_view OUTLOOK_365_HOST = "outlook.office365.com";

inline constexpr std::string_view CLAUDE_HOST = "claude.ai";
inline constexpr std::string_view CHATGPT_HOST = "chatgpt.com";
inline constexpr std::string_view OPENAI_CHAT_HOST = "chat.openai.com";
inline constexpr std::string_view GORGIAS_HOST = "gorgias.com";
inline constexpr std::string_view ZENDESK_HOST = "zendesk.com";

inline constexpr std::string_view LOCAL_HOST = "localhost";

inline constexpr std::string_view ZOOM_HOST = "zoom.us";
inline constexpr std::string_view WHEREBY_HOST = "whereby.com";
inline constexpr std::string_view GATHER_APP_HOST = "app.gather.town";
inline constexpr std::string_view JITSI_HOST = "meet.jit.si";

// ---- Matcher ----

// Words that never count as title words.
inline constexpr std::array<std::string_view, 32> STOP_WORDS{
    "the",      "and",      "for",    "with",     "from",   "file",     "edit",   "view",
    "new",      "untitled", "google", "chrome",   "firefox", "edge",    "microsoft", "mozilla",
    "brave",    "docs",     "sheet",  "sheets",   "document", "page",   "tab",    "window",
    "browser",  "adobe",    "photoshop", "illustrator", "figma", "code", "visual", "studio"};

// Pieces of executable names that mark a web browser.
inline constexpr std::array<std::string_view, 9> BROWSER_NAMES{
    "chrome", "msedge", "edge", "firefox", "brave", "arc", "opera", "vivaldi", "safari"};

// Hosts on which many clients work: a client address naming only such a host
// (no path) never matches.
inline constexpr std::array<std::string_view, 45> SHARED_HOSTS{
    // Google: main site, Docs, Drive, Gmail, Calendar, Meet, Analytics, Ads, Search Console
    GOOGLE_HOST, GOOGLE_DOCS_HOST, GOOGLE_DRIVE_HOST, GMAIL_HOST, GOOGLE_CALENDAR_HOST,
    GOOGLE_MEET_HOST, GOOGLE_ANALYTICS_HOST, GOOGLE_ADS_HOST, SEARCH_CONSOLE_HOST,
    // Shopify: admin, main site, the shops' domain
    SHOPIFY_ADMIN_HOST, SHOPIFY_HOST, SHOPIFY_SHOPS_DOMAIN,
    // Klaviyo, Mailchimp, HubSpot
    KLAVIYO_HOST, KLAVIYO_APP_HOST, MAILCHIMP_HOST, HUBSPOT_HOST, HUBSPOT_APP_HOST,
    // Social and video
    FACEBOOK_HOST, FACEBOOK_BUSINESS_HOST, FACEBOOK_ADS_HOST, INSTAGRAM_HOST, LINKEDIN_HOST,
    X_HOST, TWITTER_HOST, YOUTUBE_HOST, TIKTOK_HOST,
    // Code hosting and deployment
    GITHUB_HOST, GITLAB_HOST, BITBUCKET_HOST, VERCEL_HOST,
    // Design and boards
    FIGMA_HOST, CANVA_HOST, NOTION_HOST, TRELLO_HOST,
    // Chat and mail on the web
    SLACK_HOST, SLACK_APP_HOST, TEAMS_HOST, OUTLOOK_WORK_HOST, OUTLOOK_PERSONAL_HOST,
    // Assistants and help desks
    CLAUDE_HOST, CHATGPT_HOST, GORGIAS_HOST, ZENDESK_HOST,
    // This machine and ourselves
    LOCAL_HOST, MAKER_DOMAIN};

// ---- Place keys ----

// Hosts that never give a place key (besides every sub-host of MAKER_DOMAIN).
inline constexpr std::array<std::string_view, 17> IGNORED_PLACE_HOSTS{
    GOOGLE_HOST, BING_HOST, DUCKDUCKGO_HOST,
    GOOGLE_MEET_HOST, GOOGLE_NEWS_HOST, GOOGLE_CALENDAR_HOST,
    X_HOST, TWITTER_HOST, LINKEDIN_HOST, INSTAGRAM_HOST, REDDIT_HOST, YOUTUBE_HOST, NETFLIX_HOST,
    WHATSAPP_WEB_HOST,
    AMAZON_US_HOST, AMAZON_UK_HOST,
    MAKER_DOMAIN};

inline constexpr std::array<std::string_view, 2> NOTION_HOSTS{NOTION_HOST, NOTION_SITE_HOST};
inline constexpr std::array<std::string_view, 4> CODE_HOSTS{GITHUB_HOST, GITLAB_HOST, VERCEL_HOST,
                                                            BITBUCKET_HOST};
inline constexpr std::array<std::string_view, 2> KLAVIYO_HOSTS{KLAVIYO_HOST, KLAVIYO_APP_HOST};
inline constexpr std::array<std::string_view, 2> CHATGPT_HOSTS{CHATGPT_HOST, OPENAI_CHAT_HOST};
inline constexpr std::array<std::string_view, 5> FACEBOOK_HOSTS{
    FACEBOOK_HOST, FACEBOOK_MOBILE_HOST, FACEBOOK_WEB_HOST, FACEBOOK_BUSINESS_HOST, FACEBOOK_ADS_HOST};
inline constexpr std::array<std::string_view, 3> OUTLOOK_HOSTS{OUTLOOK_WORK_HOST, OUTLOOK_PERSONAL_HOST,
                                                               OUTLOOK_365_HOST};

// ---- Calls ----

struct CallAppRule {
  std::string_view app_piece;
  std::array<std::string_view, 3> title_pieces;  // empty pieces are unused
};

// A meeting app (the app contains the piece) shows a call when its title holds
// one of the title pieces.
inline constexpr std::array<CallAppRule, 5> CALL_APP_RULES{{
    {"zoom", {"zoom meeting", "zoom workplace meeting", ""}},
    {"teams", {"meeting", "call with", "| call"}},
    {"webex", {"meeting", "", ""}},
    {"slack", {"huddle", "", ""}},
    {"discord", {"voice connected", "voice call", ""}},
}};

// ---- Window text ----

// Program stems that mark a tool window when equal.
inline constexpr std::array<std::string_view, 14> TOOL_APPS{
    "wt", "cmd", "code", "idea", "pwsh", "codium", "devenv", "cursor", "idea64", "claude",
    "conhost", "notepad++", "powershell", "sublime_text"};

// Pieces of terminal program names.
inline constexpr std::array<std::string_view, 8> TERMINAL_NAMES{
    "windowsterminal", "alacritty", "wezterm", "iterm", "terminal", "warp", "ghostty", "xcode"};

// Pieces of chat and mail program names.
inline constexpr std::array<std::string_view, 8> CHAT_APPS{
    "slack", "discord", "teams", "outlook", "thunderbird", "mail", "telegram", "whatsapp"};

// Words that mark a secret next to them.
inline constexpr std::array<std::string_view, 8> SECRET_WORDS{
    "password", "passwd", "secret", "token", "apikey", "api_key", "api-key", "private_key"};

// Beginnings of access tokens (compared lower-cased).
inline constexpr std::array<std::string_view, 12> SECRET_PREFIXES{
    "sk-",                      // OpenAI secret key
    "sk_", "pk_", "rk_",        // Stripe secret, publishable, restricted
    "ghp_", "gho_", "ghs_",     // GitHub personal access, OAuth, server-to-server
    "github_pat_",              // GitHub fine-grained personal access token
    "xoxb-", "xoxp-",           // Slack bot and user tokens
    "akia",                     // AWS access key id
    DEVICE_TOKEN_PREFIX};       // our own server's device tokens

}  // namespace qv
