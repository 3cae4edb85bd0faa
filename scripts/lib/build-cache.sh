# Sourced by the scripts that build (test, package, fuzz, run, check-naming): every compile goes through
# ccache, whose cache lives outside the checkout, so that a fresh clone in another folder reuses what an
# earlier checkout on this machine compiled. Paths below the checkout are hashed relative to it
# (CCACHE_BASEDIR) and the build directory's own path is not hashed (CCACHE_NOHASHDIR); the cache is bounded
# by size. QEL_CACHE_DIR is also where scripts/check-naming keeps the keys of the sources it found clean.
# A cache miss only costs time: nothing here changes what is built.
QEL_CACHE_DIR=${QEL_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/qel_kvor}
export QEL_CACHE_DIR
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$QEL_CACHE_DIR/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd -P)}
  export CCACHE_NOHASHDIR=true
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  # A fresh clone's files are all new: their times say nothing about their content.
  export CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros
  # Read by CMake when it first configures a build directory.
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
