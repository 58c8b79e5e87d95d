#include "core/build_identity.h"

namespace qv {

extern const std::string_view APP_VERSION = QV_VERSION_TEXT;

// The public half of the key that signs release packages (config/update-key.pub).
// Whoever signs the releases replaces it with their own.
extern const std::string_view UPDATE_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzA0QjBFMkMyMjNDRkFCNgpSV1MyK2p3aUxBNUxNQ2tZVzBHN0o0cWdO"
    "eUNtZTFvandOVnlJWXQ5dGdhS0JZcVN6VnlhUFQ4cAo=";

}  // namespace qv
