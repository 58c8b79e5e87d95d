#!/usr/bin/env bash
# Makes a throwaway minisign key and the build identities of the two
# programs of the update test: the installed one and the one its package holds.
#   update_identities.sh DIR FROM_VERSION TO_VERSION
set -euo pipefail
dir=$1
mkdir -p "$dir"
minisign -G -W -f -p "$dir/key.pub" -s "$dir/key.key" >/dev/null
key=$(base64 -w0 "$dir/key.pub")
for side in from:$2 to:$3; do
  cat >"$dir/identity_${side%%:*}.cpp" <<CPP
#include "core/build_identity.h"
namespace qv {
extern const std::string_view APP_VERSION = "${side#*:}";
extern const std::string_view UPDATE_PUBKEY = "$key";
}  // namespace qv
CPP
done
