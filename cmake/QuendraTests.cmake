# Registers the tests of a GoogleTest program with CTest, listing them when
# CTest runs (the program may need a wrapper that starts sshd or a keyring).
# The listing runs through that wrapper before any test starts; on a busy
# machine a wrapper's start takes far longer than GoogleTest's default of five
# seconds, and a listing that times out ends the whole CTest run.
function(quendra_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 ${ARGN})
endfunction()
