#pragma once
// The Windows version block (VS_VERSIONINFO): its parser, and reading it from a program file.
//
// ReadVersionInfo reads the block of a PE image (its RT_VERSION resource) and of our own ELF
// programs, which carry the block, compiled by windres from a VERSIONINFO script, in the
// section ".tsversion" (see ts_embed_version in this folder's CMakeLists). Queries use the
// sub-block paths of VerQueryValue:
//   VerQueryValue(block, "\\")                                   the VS_FIXEDFILEINFO bytes
//   VerQueryValue(block, "\\VarFileInfo\\Translation")           language/code-page pairs
//   VerQueryValue(block, "\\StringFileInfo\\041604E4\\FileVersion")->Text()   a string value
#include "pe.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ts::pe {

// One node of the block: a key, a value (text or binary) and child nodes.
struct VersionNode {
    QString key;
    bool text = false;          // wType 1: the value is UTF-16 text
    QByteArray value;           // the value's bytes as stored (text: UTF-16LE)
    std::vector<VersionNode> children;
};

struct VersionBlock {
    VersionNode root;           // key "VS_VERSION_INFO"
};

struct VersionValue {
    QByteArray bytes;
    bool text = false;
    // The value as text, up to its terminator (binary values are read as UTF-16 too).
    QString Text() const;
};

// Parses a VS_VERSIONINFO block; nullopt when its root does not fit the bytes. Children that
// do not fit their parent are dropped.
std::optional<VersionBlock> ParseVersionBlock(Bytes bytes);

// The version block of the program file at `path` (PE image or ELF program); nullopt when the
// file is missing, unreadable or carries no version block.
std::optional<VersionBlock> ReadVersionInfo(const QString &path);

// The value at a sub-block path ("\\" separated, names matched without regard to case).
std::optional<VersionValue> VerQueryValue(const VersionBlock &block, const QString &subBlock);

// The first translation entry of "\VarFileInfo\Translation": language in the low 16 bits,
// code page in the high 16 bits.
std::optional<std::uint32_t> FirstTranslation(const VersionBlock &block);

// The RT_VERSION data of a compiled resource file (.res), as windres writes it.
std::optional<Bytes> FindVersionInRes(Bytes res);

} // namespace ts::pe
