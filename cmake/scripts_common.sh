# Shared by run.sh and test.sh: installs the Debian packages the build needs
# when any is missing (as root; nothing is installed when all are present).
QZ_PACKAGES="cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev libdeflate-dev libjpeg-dev libtiff-dev cimg-dev libmeshoptimizer-dev libastcenc-dev libre2-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld"

qz_install_packages() {
    local missing=""
    for p in $QZ_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

qz_jobs() { nproc 2>/dev/null || echo 2; }
