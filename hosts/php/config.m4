dnl The extension built by PHP's own tools, from a checkout (the platform two folders up):
dnl   phpize && ./configure && make
dnl gives modules/com.so, the same extension that the project's CMake build makes.
PHP_ARG_ENABLE([com],
  [whether to enable the COM class over the project's platform],
  [AS_HELP_STRING([--enable-com], [Enable the COM class (default: yes)])],
  [yes])

if test "$PHP_COM" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX([20], [mandatory], [PHP_COM_STDCXX])
  PHP_ADD_LIBRARY([stdc++], [1], [COM_SHARED_LIBADD])
  dnl Only get_module is PHP's business; the platform linked in stays private to the extension.
  COM_SHARED_LIBADD="$COM_SHARED_LIBADD -Wl,--version-script=$abs_srcdir/extension.map"
  PHP_SUBST([COM_SHARED_LIBADD])

  dnl The platform's sources are reached through a link in this folder: PHP's build rules take
  dnl no "../" in a source's path.
  platform=`cd "$abs_srcdir/../../platform" && pwd` || AC_MSG_ERROR([no platform folder two folders above $abs_srcdir])
  ln -sfn "$platform" "$abs_srcdir/platform"
  dnl The platform's own list of its sources, those of the four libraries the extension links.
  platform_sources=`grep -E '^(base|sys|text|com)/' "$platform/sources.txt" | \
    sed 's|^|platform/|' | tr '\n' ' '`
  com_sources="com_object.cpp extension.cpp values.cpp $platform_sources"
  PHP_NEW_EXTENSION([com], [$com_sources],
    [$ext_shared], [],
    [$PHP_COM_STDCXX -I$abs_srcdir/platform -fvisibility=hidden -fvisibility-inlines-hidden],
    [cxx])
  PHP_ADD_BUILD_DIR([$ext_builddir/platform/base $ext_builddir/platform/sys $ext_builddir/platform/text $ext_builddir/platform/com])
fi
