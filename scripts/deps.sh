# Sourced by scripts/run and scripts/test: installs the Debian packages the project needs.
QLX_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils openbox socat
  fonts-dejavu-core clang-format qt6-svg-dev dpkg-dev file lintian desktop-file-utils
  libftdi1-2 libftdi1-dev python3-pytest clang libclang-rt-14-dev qt6-serialport-dev)
# Only for bench/pairs-endpoint.sh, which counts system calls: not needed to build or test.
QLX_BENCH_PACKAGES=(strace)

qlx_install_missing() {
  local missing=()
  for p in "${QLX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
