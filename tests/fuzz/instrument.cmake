# Included before any target exists, so every library the fuzz targets link carries coverage
# and the sanitizers; the targets themselves add libFuzzer's main when they link.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PGQ_BUILD_FUZZ needs clang (libFuzzer): configure with CXX=clang++")
endif()
set(PGQ_SANITIZERS address,undefined)
# clang 14 cannot assemble the function-type check's prologue data in split coroutines ("Cannot
# represent a difference across sections"); every other check of -fsanitize=undefined stays.
add_compile_options(-fsanitize=fuzzer-no-link,${PGQ_SANITIZERS} -fno-sanitize=function
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=${PGQ_SANITIZERS})
# Asio 1.22 looks for clang's coroutines in libc++'s <experimental/coroutine> only; with
# libstdc++ clang has the standard <coroutine>, which Asio then uses (ASIO_HAS_STD_COROUTINE).
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
