# A testbed build (-DVEK_TESTBED=ON) looks up every fixed system path below VEK_TEST_ROOT and
# runs its clock VEK_TEST_TIME_SCALE times faster when those are set in its environment: it is
# not fit for a host. Its "cmake --install" therefore stops before anything is copied, unless
# the environment variable VEK_INSTALL_TESTBED_BUILD=1 says that a testbed build is wanted (the
# install-layout test, a staged tree for trying the agent against the testbed).
# This guard comes before every other install rule, so a refused install leaves nothing behind.
if(VEK_TESTBED)
  install(CODE [[
if(NOT "$ENV{VEK_INSTALL_TESTBED_BUILD}" STREQUAL "1")
  message(FATAL_ERROR
    "This build was configured with -DVEK_TESTBED=ON: its vek honours VEK_TEST_ROOT and "
    "VEK_TEST_TIME_SCALE from its environment and is not for a host. Install a build configured "
    "without -DVEK_TESTBED, or set VEK_INSTALL_TESTBED_BUILD=1 to install this testbed build anyway.")
endif()
message(STATUS
  "VEK_INSTALL_TESTBED_BUILD=1: installing a testbed build. Its vek looks up every system path "
  "below VEK_TEST_ROOT and scales its clock by VEK_TEST_TIME_SCALE when they are set: for tests only, not for a host.")
]])
endif()
