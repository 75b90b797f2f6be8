# Read by ctest after the discovered tests' own file (the TEST_INCLUDE_FILES of
# tests/CMakeLists.txt): the tests that take longest get a COST, so that `ctest -j` starts
# them first and a long one does not start last while the other jobs stand idle. ctest
# keeps the times of each run in Testing/Temporary/CTestCostData.txt and orders later runs
# by those; these are for a fresh tree (the benchmarks' and the demo script's are set
# where those tests are made). Seconds measured on busy cores of the AddressSanitizer tree
# (only their order counts); a name that is no test (any more) is skipped.
set(qv_long_tests
  "RunEndFamily.EveryLoopEndsAsAGameEndsWhereverItRunsAndHoweverTheEndIsAsked=190"
  "MapPackThreaded.WhatTheEngineCannotShowOrReadIsRefusedWithItsPlace=137"
  "ScriptStopRun.OneStopOrOneWindowCloseEndsAScriptThatNeverReturns=137"
  "AudioGame.FilterAndZoneChangesAreHeardAsTheScriptLeavesThem=130"
  "RunEndFamily.WorkAtTheEndFinishesAndSaves=94"
  "MapPackThreaded.GroundWhoseUndersideTurnsInwardIsWalkedAndHeldAsARectangleIs=94"
  "FlushWatchRun.OneStopOrOneWindowCloseEndsAGameThatLoopsOnItsOwnRequests=84"
  "DamagedStart.EachDamagedStartFileIsNamedAndAGameWithoutItsStartScriptEndsWithStatus1=69"
  "QvpackShaders.MaterialsAreCheckedAndNamedInTheSetup=66"
  "BigMapRun.EveryTileAroundThePieceCornersShowsItsOwnCellWithEitherSampler=63"
  "ChipmunkGuardDeathTest.TheUnguardedCallsAbort=61"
  "FlushWatch.BlobMethodsThatAskForEachOtherLetGoOfTheRequestsTheyRan=58"
  "EngineEnding.SighupIsAStopRequestAtEveryPhase=55"
  "QvpackRefusals.EveryGameOfTheRepositoryPacks=52"
  "QvpackRefusals.EachBrokenInputIsRefusedWithItsFileAndFieldAndNothingIsWritten=50"
  "DataGame.ASchemaChangedBetweenReleasesShowsEachMistakeOrMigrates=50"
  "ApiFuzzDriver.FindsAPlantedHangAndNamesTheCallThatHung=48"
  "DemoPicture.TheScreenshotShowsTheDemosScene=48"
  "ApiFuzzDriver.FindsAPlantedLuaHangByTheLineTheEngineInterrupted=41"
  "ApiFuzzDriver.FindsAPlantedFaultAndShrinksItToTheCallThatMakesIt=41"
  "GroundFamilyRun.ThrownBodiesEndOnRandomGroundAndWalkersCrossItInTheEngine=27"
  "DataFileKills.ASaveKilledAtAnyMomentKeepsTheLastGoodSave=20"
  "BundledGames.TheDemoGameRunsAndEndsCleanly=10")
foreach(entry IN LISTS qv_long_tests)
  string(REGEX MATCH "^(.*)=([0-9]+)$" matched "${entry}")
  # list(FIND), not if(IN_LIST): ctest reads this file with no policies set.
  list(FIND qv_tests_TESTS "${CMAKE_MATCH_1}" found)
  if(NOT found EQUAL -1)
    set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
  endif()
endforeach()
