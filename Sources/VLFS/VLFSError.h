#pragma once

#include "VLFSExport.h"

#include <QString>

// The small vocabulary the card-image node classes share: the error code every
// node operation leaves behind, the kinds of node and the open modes.
// Plain values; any thread may use them.
namespace VLFS
{
// Left in a node by its last operation (VLFSNode::lastError); 0 is no error.
// Code 1 has no name.
enum Error : qint32
{
    NoError = 0,
    CannotBeRoot = 2,
    CannotBeSame = 3,
    ChmodFailed = 4,
    CloseFailed = 5,
    CreateFailed = 6,
    CreateiNodeFailed = 7,
    DirNotEmpty = 8,
    DirsMustBeSame = 9,
    FileOpen = 10,
    FileNotOpen = 11,
    FileSystemReadOnly = 12,
    GetFileSizeFailed = 13,
    FlushFailed = 14,
    LinkFailed = 15,
    ListFailed = 16,
    MustBeDir = 17,
    MustBeFile = 18,
    NameNotFound = 19,
    NodeDoesNotExist = 20,
    NodeExists = 21,
    NoVLFS = 22,
    OpenFailed = 23,
    ReadFailed = 24,
    ReadiNodeFailed = 25,
    ReadBitmapsFailed = 26,
    SeekFailed = 27,
    SetFileSizeFailed = 28,
    WritePermRequired = 29,
    WrongDestVolume = 30,
    UnknownError = 31,
    UnlinkFailed = 32,
    UnsupportedOperation = 33,
    WriteFailed = 34,
    WriteiNodeFailed = 35,
    WriteBitmapsFailed = 36,
    DirIterateFailed = 37,
    BlockIterateFailed = 38,
    UnMapBlockFailed = 39
};

// The kind of a node, numbered like the ext2 directory-entry file types.
enum FileType : qint32
{
    NoType = 0,
    RegularFile = 1,
    Directory = 2,
    SymbolicLink = 7
};

// Open modes in the manner of the framework's device open modes. The node
// classes test only the write bit.
enum OpenMode : qint32
{
    ReadMode = 1,
    WriteMode = 2,
    ReadWriteMode = 3,
    AppendMode = 4,
    WriteAppendMode = 6
};

// The name of a card image's first part file: "VORLIX.000".
VLFS_EXPORT extern const QString ContainerFileName;

// The code's name ("NoVLFS" for 22); "<Unknown error code>" for a code
// without one (0 and 1 included).
VLFS_EXPORT QString toString(Error aError);

// True when aFlag tells correctly whether an error is set: comparing true with
// a code asks whether that code is an error.
VLFS_EXPORT bool operator==(bool aFlag, Error aError);
} // namespace VLFS
