#!/usr/bin/env bash
# Fails when a client file (web/src, web/e2e, web/scripts, index.html,
# vite.config.js) is not formatted as web/.prettierrc.json says, and names
# the files. `cd web && npm run format` formats them.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x web/node_modules/.bin/prettier ] || scripts/build-web --deps-only
if ! (cd web && npm run --silent format:check); then
  echo "web-format-check: client files above are not formatted; run: (cd web && npm run format)" >&2
  exit 1
fi
echo "web-format-check: client files are formatted"
