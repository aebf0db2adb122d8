# Checks of the runner's own start-up: how it reads SV_TEST_LOG_LEVEL and
# SV_TEST_LOG_TAGS, what it prints, and how it ends when they are refused.
# Each run only lists the scenarios, so no scenario output gets in the way.

set(SV_RUNNER $<TARGET_FILE:solvarien-worker-test>)

# Neither variable set: the core prints nothing, the listing is the
# framework's alone.
add_test(NAME runner.quiet-by-default COMMAND ${SV_RUNNER} --list-tests)
set_tests_properties(runner.quiet-by-default PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT_MODIFICATION "SV_TEST_LOG_LEVEL=unset:;SV_TEST_LOG_TAGS=unset:"
  PASS_REGULAR_EXPRESSION "All available test cases"
  FAIL_REGULAR_EXPRESSION "\\(\\) \\| ")

# A debug level in any letter case prints the configuration block, with the
# tags of the environment after "info" (split at any whitespace), then the
# services' start lines, before the framework's output.
add_test(NAME runner.debug-prints-configuration COMMAND ${SV_RUNNER} --list-tests)
set_tests_properties(runner.debug-prints-configuration PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL=DeBuG;SV_TEST_LOG_TAGS= \tsctp  rtp\t RTP "
  PASS_REGULAR_EXPRESSION
    "Settings::PrintConfiguration\\(\\) \\| <configuration>\nSettings::PrintConfiguration\\(\\) \\|   logLevel: debug\nSettings::PrintConfiguration\\(\\) \\|   logTags: info,rtp,sctp\n.*</configuration>\nDepOpenSSL::operator\\(\\)\\(\\) \\| openssl version: \"[^\n]*\nDepOpenSSL::operator\\(\\)\\(\\) \\| openssl CPU info: \"[^\n]*\nDepLibSRTP::ClassInit\\(\\) \\| libsrtp version: \"[^\n]*\nDepLibWebRTC::ClassInit\\(\\) \\| libwebrtc field trials: \"WebRTC-Bwe-AlrLimitedBackoff/Enabled/\"\n.*All available test cases")

# An unknown level is refused with the throw line and a clear message...
add_test(NAME runner.bad-level-message COMMAND ${SV_RUNNER} --list-tests)
set_tests_properties(runner.bad-level-message PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL=Verbose"
  PASS_REGULAR_EXPRESSION
    "Settings::SetLogLevel\\(\\) \\| throwing SolvarienTypeError: invalid value 'verbose' for logLevel\nsolvarien-worker-test: invalid SV_TEST_LOG_LEVEL: invalid value 'verbose' for logLevel\n"
  FAIL_REGULAR_EXPRESSION "All available test cases|terminate called")

# ...and a failure status. WILL_FAIL turns a non-zero exit into a pass, but
# not a crash: an abort would still fail this check.
add_test(NAME runner.bad-level-exit-status COMMAND ${SV_RUNNER} --list-tests)
set_tests_properties(runner.bad-level-exit-status PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL=Verbose"
  WILL_FAIL TRUE)

# An empty level is no level name either.
add_test(NAME runner.empty-level-refused COMMAND ${SV_RUNNER} --list-tests)
set_tests_properties(runner.empty-level-refused PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL="
  PASS_REGULAR_EXPRESSION "invalid SV_TEST_LOG_LEVEL: invalid value '' for logLevel\n"
  FAIL_REGULAR_EXPRESSION "All available test cases|terminate called")

# A command line that the framework refuses ends with its non-zero status
# (the services are started and stopped around it without a crash).
add_test(NAME runner.refused-command-line COMMAND ${SV_RUNNER} --no-such-option)
set_tests_properties(runner.refused-command-line PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT_MODIFICATION "SV_TEST_LOG_LEVEL=unset:;SV_TEST_LOG_TAGS=unset:"
  WILL_FAIL TRUE)

# Checks with outside peers (ffmpeg, headless Chromium). Hidden from the
# discovered run (tags "[.ffmpeg]", "[.chromium]"), they run here once each,
# inside fresh network and PID namespaces (test/run-in-netns.sh), each bounded
# by a timeout. Their ports are 22000-22099.
foreach(peer ffmpeg chromium transport-ffmpeg webrtcbrowser worker-ffmpeg)
  add_test(NAME peers.${peer}
    COMMAND ${CMAKE_SOURCE_DIR}/test/run-in-netns.sh ${SV_RUNNER} "[${peer}]")
  set_tests_properties(peers.${peer} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    ENVIRONMENT "SV_TEST_LOG_LEVEL=none;SV_TEST_LOG_TAGS="
    TIMEOUT 180
    # A tag that selects nothing must not pass as an empty run.
    FAIL_REGULAR_EXPRESSION "No test cases matched")
endforeach()
