#!/usr/bin/env bash
# Installs the Debian packages the project needs: `build` for building and
# running the analyser (nodejs and npm install the report page's chart
# library at build time), `test` for every test (end-to-end tools, the
# browser of the page's test, the fuzzer's compiler). As root it installs
# what is missing, with a line for every package fetched and set up and the
# time each step took (all of apt's output when a step fails); otherwise it
# prints the apt-get line and fails.
# Usage: tools/install-deps.sh build|test
set -euo pipefail

build_packages="build-essential cmake pkg-config libpng-dev libsdl2-dev nlohmann-json3-dev
  libsndfile1-dev libsoxr-dev libfftw3-dev libsixel-dev libgtest-dev libgmock-dev libbenchmark-dev nodejs npm"
test_packages="tmux procps xvfb xauth x11-utils imagemagick xterm xdotool clang libclang-rt-14-dev chromium"

case "${1:-build}" in
  build) packages=$build_packages ;;
  test) packages="$build_packages $test_packages" ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 && continue
  # Node.js from other sources (NodeSource) carries its own npm and
  # conflicts with Debian's npm package.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install$missing"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one apt-get step, showing a line for each package fetched and set up
# and the time the step took; its whole output is kept in the log and shown
# when the step fails.
apt_step() {
  local name=$1
  shift
  local started=$SECONDS
  echo "$name ..."
  : >"$log"
  set +e
  "$@" </dev/null 2>&1 | tee "$log" | grep --line-buffered -E '^(Get:|Err:|Setting up |E: )' | sed -u 's/^/  /'
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    echo "$name failed (exit status $status) after $((SECONDS - started)) s; its output:"
    cat "$log"
    exit 1
  fi
  echo "$name: done in $((SECONDS - started)) s"
}

started=$SECONDS
echo "Installing $(echo $missing | wc -w) packages:$missing"
apt_step "apt-get update" apt-get update
apt_step "apt-get install" apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 $missing
echo "Installed in $((SECONDS - started)) s"
