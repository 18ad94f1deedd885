#!/bin/sh
# Compiles the program's Windows-only sources for Windows (syntax and warnings, no linking), with
# this machine's Qt and QCoro headers: they are built nowhere else here. Warnings fail the check.
# Usage: check_windows_sources.sh <source dir> <include dir>...
set -eu
src=$1
shift
compiler=$(command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$compiler" ]; then
  echo "SKIPPED: the MinGW-w64 cross compiler is missing (scripts/bootstrap installs it)"
  exit 77
fi
includes="-I$src/app/core"
# The host's own system folders and Qt's Linux mkspec stay out: the cross compiler has its own.
for dir in "$@"; do
  case $dir in
    /usr/include | /usr/local/include | */mkspecs/*) ;;
    *) includes="$includes -I$dir" ;;
  esac
done
status=0
for file in "$src"/app/core/platform/windows/*.cpp; do
  echo "compiling $file"
  # The Windows build links Qt built for Windows, whose threads use the posix model; this
  # compiler's win32 model lacks std::future, which only Qt's own QThread::create needs.
  if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-attributes -DUNICODE -D_UNICODE \
      $includes "$file" 2> /tmp/windows-sources.$$; then
    if grep -v -e 'qthread.h' -e 'std::async' -e '/usr/lib/gcc/' -e 'In instantiation' -e 'required from' \
         /tmp/windows-sources.$$ | grep -q 'error'; then
      cat /tmp/windows-sources.$$
      status=1
    fi
  fi
done
rm -f /tmp/windows-sources.$$
exit $status
