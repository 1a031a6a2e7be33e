#!/usr/bin/env bash
# Page tests: installs the pinned test packages and drives the launcher page in Debian's Chromium.
# playwright-core brings no browser of its own, and none is ever downloaded.
set -euo pipefail
cd "$(dirname "$0")"

if [[ ! -x "${TARNOVEK_CHROMIUM:-/usr/bin/chromium}" ]]; then
  echo "page tests: Chromium not found at ${TARNOVEK_CHROMIUM:-/usr/bin/chromium} (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error

# Two files at a time, each with its own Chromium; the timeout bounds a whole file.
exec node --test --test-concurrency=2 --test-timeout=300000 ./*.test.mjs
