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
# discovered run (tags "[.ffmpeg]", "[.chromium]", ...), they run here, each
# inside fresh network and PID namespaces (test/run-in-netns.sh) and bounded
# by a timeout. Their ports are 22000-22099.
#
# Each check is an entry of its own: most play media in real time, so side
# by side they end far sooner than one after the other. The cost is about
# the check's wall time alone, in seconds (Debug, sanitizers): a fresh build
# has no timings of earlier runs, and without one CTest would start these
# long checks in the order listed, after hundreds of quick ones.
set(SV_PEER_TAGS ffmpeg chromium transport-ffmpeg webrtcbrowser worker-ffmpeg)

function(sv_add_peer_check tag cost name)
  # A comma separates alternatives in a test spec.
  string(REPLACE "," "\\," spec "${name}")
  add_test(NAME "peers.${tag}: ${name}"
    COMMAND ${CMAKE_SOURCE_DIR}/test/run-in-netns.sh ${SV_RUNNER} "${spec}")
  set_tests_properties("peers.${tag}: ${name}" PROPERTIES
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    ENVIRONMENT "SV_TEST_LOG_LEVEL=none;SV_TEST_LOG_TAGS="
    TIMEOUT 180
    COST ${cost}
    # A name that selects nothing must not pass as an empty run.
    FAIL_REGULAR_EXPRESSION "No test cases matched")
  set_property(GLOBAL APPEND_STRING PROPERTY SV_PEER_CHECKS_EXCLUDED "~\"${spec}\"")
endfunction()

sv_add_peer_check(ffmpeg 3 "ffmpeg clip crosses a plain UDP relay and decodes whole: plain RTP")
sv_add_peer_check(ffmpeg 3 "ffmpeg clip crosses a plain UDP relay and decodes whole: SRTP")
sv_add_peer_check(ffmpeg 3 "ffmpeg clip crosses a plain UDP relay and decodes whole: RTCP-mux")
sv_add_peer_check(ffmpeg 2 "ffmpeg receiver with the wrong SRTP key decodes nothing")
sv_add_peer_check(chromium 4 "Chromium peer connections in one page exchange media and data over loopback")
sv_add_peer_check(chromium 3 "Chromium peer reports a throwing expression, a rejected promise and an unknown peer")
sv_add_peer_check(chromium 4 "Chromium peer skips a reply that comes too late")
sv_add_peer_check(chromium 3 "Chromium peer makes a simulcast offer with three encodings")
sv_add_peer_check(chromium 6 "Chromium peer is killed at its time bound even while a call waits")
foreach(variant
    "connected, RTCP apart" "comedia, RTCP apart" "connected, RTCP-mux"
    "comedia, RTCP apart, SRTP on both legs" "connected, RTCP-mux, SRTP on both legs")
  sv_add_peer_check(transport-ffmpeg 3
    "Plain transports forward an ffmpeg clip to an ffmpeg receiver: ${variant}")
endforeach()
sv_add_peer_check(webrtcbrowser 4
  "WebRTC transports forward a browser's camera, microphone and data channel back to it")
sv_add_peer_check(webrtcbrowser 5
  "WebRTC transports on a WebRTC server (UDP in, TCP out) forward browser simulcast by preferred layer")
sv_add_peer_check(webrtcbrowser 6
  "WebRTC transport closes and reopens a data channel to the browser without holding the channel beside it")
sv_add_peer_check(worker-ffmpeg 4 "Worker process forwards an ffmpeg clip to an ffmpeg receiver")

# Every check under an outside-peer tag has an entry above: listing the ones
# without prints their names, and any output fails.
get_property(SV_PEER_EXCLUDED GLOBAL PROPERTY SV_PEER_CHECKS_EXCLUDED)
set(SV_PEER_UNREGISTERED)
foreach(tag ${SV_PEER_TAGS})
  list(APPEND SV_PEER_UNREGISTERED "[${tag}]${SV_PEER_EXCLUDED}")
endforeach()
list(JOIN SV_PEER_UNREGISTERED "," SV_PEER_UNREGISTERED)
add_test(NAME peers.all-registered
  COMMAND ${SV_RUNNER} --list-tests --verbosity quiet "${SV_PEER_UNREGISTERED}")
set_tests_properties(peers.all-registered PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL=none;SV_TEST_LOG_TAGS="
  FAIL_REGULAR_EXPRESSION ".")
