#pragma once

#include <memory>

// The description of an open file: its name.
class CFileInfo {
public:
    CFileInfo() = default;
    CFileInfo(const CFileInfo&) = delete;
    CFileInfo& operator=(const CFileInfo&) = delete;
    virtual ~CFileInfo() = default;

    // Valid while the info lives; never null.
    virtual const wchar_t* GetName() const = 0;
    // A new info of the same class with its own copy of everything.
    virtual std::unique_ptr<CFileInfo> Clone() const = 0;
};

// Holds its own copy of the name; a null name is kept as an empty string.
class CFileInfo_Default : public CFileInfo {
public:
    explicit CFileInfo_Default(const wchar_t* name);

    const wchar_t* GetName() const override { return name.get(); }
    std::unique_ptr<CFileInfo> Clone() const override;

private:
    std::unique_ptr<wchar_t[]> name;
};
