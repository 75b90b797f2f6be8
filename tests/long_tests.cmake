# Read by ctest after the discovered tests' own file (the TEST_INCLUDE_FILES of
# tests/CMakeLists.txt): the tests that take longest get a COST, so that `ctest -j` starts
# them first and a long one does not start last while the other jobs stand idle. ctest
# keeps the times of each run in Testing/Temporary/CTestCostData.txt and orders later runs
# by those; these are for a fresh tree (the benchmarks' and the demo script's are set
# where those tests are made). Seconds measured with -j4 on two busy cores of the
# AddressSanitizer tree; a name that is no test (any more) is skipped.
set(qv_long_tests
  "QvpackRefusals.EveryGameOfTheRepositoryPacks=47"
  "ApiFuzzDriver.FindsAPlantedHangAndNamesTheCallThatHung=39"
  "ApiFuzzDriver.FindsAPlantedLuaHangByTheLineTheEngineInterrupted=27"
  "DemoPicture.TheScreenshotShowsTheDemosScene=26"
  "ApiFuzzDriver.FindsAPlantedFaultAndShrinksItToTheCallThatMakesIt=22"
  "DataFileKills.ASaveKilledAtAnyMomentKeepsTheLastGoodSave=13"
  "BundledGames.TheDemoGameRunsAndEndsCleanly=7")
foreach(entry IN LISTS qv_long_tests)
  string(REGEX MATCH "^(.*)=([0-9]+)$" matched "${entry}")
  if(CMAKE_MATCH_1 IN_LIST qv_tests_TESTS)
    set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
  endif()
endforeach()
