# Costs of the long discovered checks, so that CTest starts them first.
#
# A fresh build has no timings of earlier runs, and then CTest starts the
# checks in the order they are listed: a long check listed late starts last
# and sets the wall time of the whole run. A check's cost is about its wall
# time alone, in seconds (Debug, sanitizers); checks not named here cost 0.
# Once CTest has timings of its own it goes by those.
#
# The checks are discovered only when CTest runs, so the costs are set by a
# file CTest includes after the discovered checks are added.
set(SV_CHECK_COSTS
  "Forwarding simulation: simulcast with switches up and down" 2.2
  "Forwarding simulation: single stream into simple and SVC consumers" 1.6
  "Scenario: Congestion control end to end: client, bottleneck link and server" 1.9
  "Scenario: Congestion control end to end: recovery to the cap after congestion" 0.9
  "ParseScalabilityMode agrees with the reference pattern" 1.2
  "Scenario: SCTP Association: interop with usrsctp: partially reliable messages both ways over DATA" 2.5
  "Scenario: SCTP Association: interop with usrsctp: partially reliable messages both ways over I-DATA" 2.5
  "Scenario: SCTP Association: interop with usrsctp: a lossy pipe still delivers every reliable message once and in order over DATA" 2.4
  "Scenario: SCTP Association: interop with usrsctp: a lossy pipe still delivers every reliable message once and in order over I-DATA" 2.4
  "Scenario: SCTP Association: interop with usrsctp: an INIT refused by usrsctp fails the association at once" 2.0
  "Scenario: SCTP Association: interop with usrsctp: heartbeats both ways" 1.4
  "Worker session with media in fd mode" 1.3
  "DTLS endpoint interoperates with the openssl tool" 1.2
  "Scenario: SeqManager" 1.1)

set(SV_CHECK_COSTS_SCRIPT "")
set(SV_CHECK_COSTS_SPEC "")
set(SV_CHECK_COSTS_COUNT 0)
list(LENGTH SV_CHECK_COSTS length)
math(EXPR last "${length} - 1")

foreach(index RANGE 0 ${last} 2)
  math(EXPR next "${index} + 1")
  list(GET SV_CHECK_COSTS ${index} name)
  list(GET SV_CHECK_COSTS ${next} cost)
  string(APPEND SV_CHECK_COSTS_SCRIPT "set_tests_properties([==[${name}]==] PROPERTIES COST ${cost})\n")
  # A comma separates alternatives in a test spec.
  string(REPLACE "," "\\," spec "${name}")
  list(APPEND SV_CHECK_COSTS_SPEC "${spec}")
  math(EXPR SV_CHECK_COSTS_COUNT "${SV_CHECK_COSTS_COUNT} + 1")
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/check-costs-ctest.cmake "${SV_CHECK_COSTS_SCRIPT}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/check-costs-ctest.cmake)

# CTest ignores a cost for a check that does not exist, so a renamed check
# would lose its cost unnoticed: every name above selects exactly one check.
list(JOIN SV_CHECK_COSTS_SPEC "," SV_CHECK_COSTS_SPEC)
add_test(NAME costs.names-exist
  COMMAND $<TARGET_FILE:solvarien-worker-test> --list-tests "${SV_CHECK_COSTS_SPEC}")
set_tests_properties(costs.names-exist PROPERTIES
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  ENVIRONMENT "SV_TEST_LOG_LEVEL=none;SV_TEST_LOG_TAGS="
  PASS_REGULAR_EXPRESSION "\n${SV_CHECK_COSTS_COUNT} matching test cases")
