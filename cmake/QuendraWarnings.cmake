# One interface target carries the warning and hardening flags of our own
# code; every target of the project links it.
add_library(quendra_warnings INTERFACE)
target_compile_options(quendra_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  -fstack-protector-strong -fstack-clash-protection)
target_compile_definitions(quendra_warnings INTERFACE _GLIBCXX_ASSERTIONS)
if(NOT QUENDRA_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(quendra_warnings INTERFACE _FORTIFY_SOURCE=2)
endif()
target_link_options(quendra_warnings INTERFACE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

if(QUENDRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# C sources (tiny helper programs) get the same flags minus the C++-only ones.
add_library(quendra_c_warnings INTERFACE)
target_compile_options(quendra_c_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror
  -fstack-protector-strong)
