#pragma once
// The user's home and XDG folders are never a test's or a benchmark's (OwnHome.cpp, built into every test
// program and every benchmark program).

namespace testsupport {

// Removes the program's own home folder if this program made it (a program started by another keeps its
// parent's); done at exit too. Once.
void removeOwnHome();

}  // namespace testsupport
