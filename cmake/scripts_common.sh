# Shared by run.sh and test.sh: installs the Debian packages the build needs
# when any is missing (as root; nothing is installed when all are present).
QZ_PACKAGES="cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev libdeflate-dev libjpeg-dev libtiff-dev cimg-dev libmeshoptimizer-dev libastcenc-dev libre2-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld bindfs fusefat dosfstools"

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

# A system update replaces headers with files that keep their package's
# times, older than a precompiled header built from the files they replace:
# ninja, which only asks whether an input is newer than its output, keeps
# that header, clang then refuses it in every compile that uses it ("has
# been modified since the precompiled header ... was built") and GCC builds
# with it as it is. A replaced or edited file has a newer status-change
# time, which no install sets back: every precompiled header of build folder
# $1 that a file it holds changed after (or that lost one of its files) is
# removed, and the build makes it again.
qz_drop_stale_pch() { # build-dir
    local dir=$1 lists name pch changed
    [ -f "$dir/.ninja_deps" ] || return 0
    lists=$(mktemp -d)
    (cd "$dir" && ninja -t deps 2>/dev/null) | awk -v lists="$lists" '
        /^[^ ]/ {
            if (out != "") close(out)
            out = ""
            if ($0 ~ /\.(pch|gch): #deps /) {
                out = lists "/" ++n
                print substr($0, 1, index($0, ": #deps ") - 1) > (out ".name")
                close(out ".name")
            }
            next
        }
        out != "" && NF { sub(/^ +/, ""); print > out }' || true
    for name in "$lists"/*.name; do
        [ -e "$name" ] || continue
        pch=$(cat "$name")
        [ -f "$dir/$pch" ] && [ -f "${name%.name}" ] || continue
        changed=$(cd "$dir" && xargs -r -d '\n' -a "${name%.name}" \
            sh -c 'find "$@" -maxdepth 0 -cnewer "$0" -print -quit 2>&1' "$pch" || true)
        if [ -n "$changed" ]; then
            echo "-- $dir/$pch is older than a header it holds: made again"
            rm -f -- "$dir/$pch"
        fi
    done
    rm -rf -- "$lists"
}

# cmake --build for build folder $1 (the other arguments follow it), its
# stale precompiled headers removed first.
qz_build() { # build-dir [cmake --build args]
    qz_drop_stale_pch "$1"
    cmake --build "$@"
}
