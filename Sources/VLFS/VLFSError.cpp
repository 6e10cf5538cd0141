/*
 * Gives error codes their names and compares a success flag with a code.
 */
#include "VLFSError.h"

namespace VLFS
{
QString toString(Error aError)
{
    // A name's position is its code's number, so the order must follow the Error enum: slot 22
    // holds "NoVLFS". The null slots are codes without a name.
    static const char* const kNames[] = {
        nullptr, nullptr, "CannotBeRoot", "CannotBeSame", "ChmodFailed", "CloseFailed", "CreateFailed",
        "CreateiNodeFailed", "DirNotEmpty", "DirsMustBeSame", "FileOpen", "FileNotOpen", "FileSystemReadOnly",
        "GetFileSizeFailed", "FlushFailed", "LinkFailed", "ListFailed", "MustBeDir", "MustBeFile", "NameNotFound",
        "NodeDoesNotExist", "NodeExists", "NoVLFS", "OpenFailed", "ReadFailed", "ReadiNodeFailed",
        "ReadBitmapsFailed", "SeekFailed", "SetFileSizeFailed", "WritePermRequired", "WrongDestVolume",
        "UnknownError", "UnlinkFailed", "UnsupportedOperation", "WriteFailed", "WriteiNodeFailed",
        "WriteBitmapsFailed", "DirIterateFailed", "BlockIterateFailed", "UnMapBlockFailed"};
    const qint32 code = aError;
    if (code < 0 || code >= qint32(sizeof(kNames) / sizeof(kNames[0])) || !kNames[code])
        return QStringLiteral("<Unknown error code>");
    return QString::fromLatin1(kNames[code]);
}

// true == NoError is false, and false == NoError is true, the reverse of what converting the flag
// to a code suggests.
bool operator==(bool aFlag, Error aError)
{
    return aFlag == (aError != NoError);
}
} // namespace VLFS
