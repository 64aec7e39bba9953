# One GoogleTest executable per library. Test suites whose name ends in
# "Integration" need a display, a bus, a server or an outside program and are
# labelled `integration`; every other suite is labelled `unit`. scripts/test
# runs the unit tests at full parallelism, then integration and e2e tests at
# the parallelism the machine's cores allow.
#
# Integration tests that share something a test cannot make private (a port
# range, a daemon) hold a ctest RESOURCE_LOCK, so they never run at the same
# time whatever the parallelism:
#   turn_relay_ports  coturn relays hand out UDP ports from one fixed range
#                     (calls/media/test_support/loopback_call.h)
#   installer_signals the installer program and the hand-off send and read its signals
#                     on the one session bus of the run
#   x11_clipboard     the display's CLIPBOARD, which a copy in any test process
#                     takes: a test that copies and then reads the clipboard,
#                     in its own process or from a second X client, meanwhile
#                     reads another test's copy
set(ORVIK_LOCKED_INTEGRATION_TESTS
  "*Integration.*Relay*=turn_relay_ports"
  "DocumentCopyIntegration.*:FileMessagesIntegration.*:SentDocumentsIntegration.*:DocumentViewerIntegration.*:PdfViewerIntegration.*:DocumentPreviewIntegration.*:TextViewerIntegration.*:TextLooksIntegration.*:DocumentTablesIntegration.*:DocumentLinksIntegration.*:DocumentPicturesIntegration.*:LettersIntegration.*:ReviewedDocumentIntegration.*=x11_clipboard"
  "InstallerProgramIntegration.*=installer_signals"
  "InstallerSignalsDbusIntegration.*=installer_signals"
)
# The same tests as they read in a test source, for an executable's whole run
# (below), which must hold the locks of the tests it runs.
set(ORVIK_LOCKED_TEST_SOURCES
  "Integration, [A-Za-z0-9_]*Relay=turn_relay_ports"
  "(InstallerProgramIntegration|InstallerSignalsDbusIntegration),=installer_signals"
  "(DocumentCopyIntegration|FileMessagesIntegration|SentDocumentsIntegration|DocumentViewerIntegration|PdfViewerIntegration|DocumentPreviewIntegration|TextViewerIntegration|TextLooksIntegration|DocumentTablesIntegration|DocumentLinksIntegration|DocumentPicturesIntegration|LettersIntegration|ReviewedDocumentIntegration),=x11_clipboard"
)

if(ORVIK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Every test executable records a crash of one of its tests with the
  # test's name and backtrace (src/platform/test_support/test_crash_record.cpp),
  # and fails a run with a skipped test where CI=true (test_main.cpp there).
  add_library(orvik_test_crash_record OBJECT
    ${PROJECT_SOURCE_DIR}/src/platform/test_support/test_crash_record.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/test_support/test_main.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/process/elf_function_names.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/process/fault_site.cpp)
  target_link_libraries(orvik_test_crash_record PRIVATE GTest::gmock GTest::gtest)
  target_include_directories(orvik_test_crash_record PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()

function(orvik_add_test_executable name)
  if(NOT ORVIK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} orvik_test_crash_record GTest::gmock GTest::gtest)
  orvik_link_without_exported_symbols(${name})
  target_compile_definitions(${name} PRIVATE
    ORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A unit test is told it is one, so that the test support of servers and
  # outside programs can refuse to run under a suite misnamed as a unit.
  gtest_discover_tests(${name}
    TEST_FILTER "-*Integration.*"
    PROPERTIES LABELS unit ENVIRONMENT ORVIK_TEST_LABEL=unit
    DISCOVERY_MODE PRE_TEST)
  # The locked tests are discovered on their own, with their lock; the rest of
  # the integration tests without any.
  set(unlocked "")
  foreach(entry IN LISTS ORVIK_LOCKED_INTEGRATION_TESTS)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 pattern)
    list(GET parts 1 lock)
    gtest_discover_tests(${name}
      TEST_FILTER "${pattern}"
      PROPERTIES LABELS integration TIMEOUT 300 RESOURCE_LOCK ${lock}
      DISCOVERY_MODE PRE_TEST)
    list(APPEND unlocked "${pattern}")
  endforeach()
  list(JOIN unlocked ":" unlockedFilter)
  gtest_discover_tests(${name}
    TEST_FILTER "*Integration.*-${unlockedFilter}"
    PROPERTIES LABELS integration TIMEOUT 300
    DISCOVERY_MODE PRE_TEST)
  # The executable once more, whole, as a developer runs it: every test in
  # order in one process, so that what one test leaves in the process (an
  # environment variable, a library's state read once) cannot hide behind the
  # process ctest gives each test above. scripts/test runs these last.
  set(wholeLocks "")
  set(integrationTests 0)
  foreach(source IN LISTS ARG_SOURCES)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    if(NOT source MATCHES "_test\\.cpp$" OR NOT EXISTS "${source}")
      continue()
    endif()
    file(READ "${source}" text)
    # Integration tests take seconds each (about five) where a unit test
    # takes milliseconds: their count is what a whole run's length goes by.
    string(REGEX MATCHALL "TEST(_F|_P)?\\([A-Za-z0-9_]*Integration," found "${text}")
    list(LENGTH found count)
    math(EXPR integrationTests "${integrationTests} + ${count}")
    foreach(entry IN LISTS ORVIK_LOCKED_TEST_SOURCES)
      string(REGEX MATCH "^(.*)=([^=]*)$" parts "${entry}")
      # The match below sets CMAKE_MATCH_* again: the lock is taken first.
      set(pattern "${CMAKE_MATCH_1}")
      set(lock "${CMAKE_MATCH_2}")
      if(text MATCHES "${pattern}")
        list(APPEND wholeLocks "${lock}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES wholeLocks)
  math(EXPR wholeCost "${integrationTests} * 5")
  add_test(NAME ${name}.whole COMMAND ${name})
  # ctest starts the costliest tests first: a run from nothing has no
  # record of past lengths, and the longest whole run started last would
  # leave the other cores idle while it ends.
  set_tests_properties(${name}.whole PROPERTIES LABELS whole TIMEOUT 2400 COST ${wholeCost})
  if(wholeLocks)
    set_tests_properties(${name}.whole PROPERTIES RESOURCE_LOCK "${wholeLocks}")
  endif()
endfunction()

# Runs the integration test `test` of `executable` once more on a display of
# scale 2, as "<test>/2x".
function(orvik_add_test_at_double_scale executable test)
  if(NOT ORVIK_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${test}/2x COMMAND ${executable} --gtest_filter=${test})
  set_tests_properties(${test}/2x PROPERTIES LABELS integration TIMEOUT 300 ENVIRONMENT GDK_SCALE=2)
endfunction()
