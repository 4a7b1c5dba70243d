// A fresh folder under /tmp for one test or fixture, removed with everything in it when the
// object goes. Shared by every test kit.
#pragma once

#include <string>

class TempFolder {
public:
    // Throws std::runtime_error when no folder can be made: a test must never go on with an
    // empty path, whose names would land in the root folder.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return Root; }
    // Path() + "/" + Name.
    std::string operator/(const std::string& Name) const { return Root + "/" + Name; }

private:
    std::string Root;
};
