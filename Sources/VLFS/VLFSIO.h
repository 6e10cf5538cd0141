#pragma once

#include "VLFSExport.h"

#include <QByteArray>
#include <QtGlobal>

struct struct_io_manager;
struct struct_io_channel;

// The libext2fs I/O manager of card images: an ext3 file system stored as
// numbered part files ("VORLIX.000", "VORLIX.001", ... "VORLIX.009",
// "VORLIX.00A", ... at most 256 parts, each 1 byte to 2 GiB) is presented to
// libext2fs as one device, the parts' concatenation in number order. Pass it
// to ext2fs_open2 as the I/O manager; the name handed to open is the path of
// the first part (bytes in the file-name encoding, QFile::encodeName). A name
// that does not end in three decimal digits after a non-digit is a one-part
// image.
//
// Addressing takes the first part's size as the stride of every part, so the
// open refuses an image whose layout would shift blocks: a first part smaller
// than a block (EXT2_ET_UNEXPECTED_BLOCK_SIZE), a first part that is not a
// whole number of blocks while further parts follow (the same code, also when
// libext2fs later sets a larger block size), a part other than the last whose
// size differs from the first's (EINVAL), an empty part or one above 2 GiB
// (EXT2_ET_LLSEEK_FAILED). A gap in the numbering ends the image at the gap.
// A block size refused by set_blksize leaves the channel unusable: every
// read and write answers EXT2_ET_UNEXPECTED_BLOCK_SIZE until a block size
// that fits is set, so that ext2fs_open2 (which does not look at what
// set_blksize answers) fails with that code instead of moving blocks of the
// wrong size. Callers of ext2fs_open2 check fs->io->block_size all the same.
//
// A part is a regular file opened without following a symbolic link: a part
// that is a link (ELOOP) or any other kind of file, such as a named pipe or
// a device (EINVAL), fails the open, so no part can lead reads or writes to
// a file outside the card. Opening a part never waits.
//
// Block numbers and byte offsets are 64-bit throughout: the manager has the
// 64-bit block calls (read_blk64, write_blk64) that libext2fs uses for block
// numbers above 32 bits, as a channel set to a block size of 1 byte needs for
// every byte past 4 GiB.
//
// Transfers are positioned reads and writes on the parts (no seeks) and may
// cross from one part into the next. They stay within the sizes the parts
// had at the open; a part that ends earlier since (cut by another program)
// fails them with a short read or write: a write never extends a part. Caching: the parts keep the system's
// page cache (Linux has no per-file switch for it); flush and the last close
// sync the data of every part written since the last flush (fdatasync), so
// what libext2fs flushed is on the card when they return. A failed sync is
// reported.
//
// Threads: a channel belongs to the file system that opened it and is used by
// one thread at a time (the one working on that file system). Different
// channels may be used on different threads at once.
extern "C" {
VLFS_EXPORT extern struct struct_io_manager* image_io_manager;
}

namespace VLFSIO
{
// The bytes of the device that the channel's addressing reaches: the stride
// times the parts before the last plus the last part up to one stride. 0 for
// a channel of another manager.
VLFS_EXPORT quint64 AddressableBytes(struct struct_io_channel* aChannel);
// The index of the first part whose size, read from the descriptor the
// channel holds, differs from the size it had when the channel opened it (a
// part cut or extended by another program meanwhile); -1 when every part
// kept its size, and for a channel of another manager.
VLFS_EXPORT int ResizedPart(struct struct_io_channel* aChannel);
// The name the part of that index was opened under; empty for an index the
// channel does not have, and for a channel of another manager.
VLFS_EXPORT QByteArray PartName(struct struct_io_channel* aChannel, int aIndex);
} // namespace VLFSIO
