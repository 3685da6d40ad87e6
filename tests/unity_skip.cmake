# Test files that compile alone in a unity build, from the project's root: those whose helpers share names
# with a neighbour's, and those that include Xlib's headers (whose names would reach the files after them).
set(POTEMARU_UNITY_SKIP
    tests/analytics/HitStoreKillTest.cpp
    tests/game/GameLayerRunTest.cpp tests/game/GameLayerTest.cpp tests/game/PlayLoopRunTest.cpp
    tests/kite/platform/WindowTest.cpp tests/kite/render/RenderTextureTest.cpp
    tests/kite/touch/TouchDispatcherTest.cpp
    tests/platform/AudioTest.cpp tests/platform/SharedPresentTest.cpp tests/platform/X11WindowIdentityTest.cpp
    tests/platform/X11WindowPlacingTest.cpp)
# Test programs whose files compile one by one: many of their helpers share names.
set(POTEMARU_UNITY_SKIP_PROGRAMS ads_tests e2e_tests peers_tests tagmanager_tests)
