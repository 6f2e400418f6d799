#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses into fuzz/corpus/<harness>/.

Every seed is made here from the byte layout of the formats; nothing is
downloaded. Run it again after changing a seed: it rewrites the four folders.

    python3 fuzz/make_corpus.py
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def header(archive_size, data_offset, file_count, reserved=0, magic=b"PACK"):
    return magic + le32(archive_size) + le32(reserved) + le32(data_offset) + le32(file_count)


def entry(name, opaque1, offset, length, opaque2, opaque3):
    return name + b"\0" + le32(opaque1) + le32(offset) + le32(length) + le32(opaque2) + le32(opaque3)


def archive(entries):
    """An archive as a correct writer lays it out. Each entry is
    (name, data or None for an entry without data, opaque1, opaque2, opaque3)."""
    data_offset = 24 + sum(len(name) + 21 for name, *_ in entries)
    directory, data = b"", b""
    for name, content, o1, o2, o3 in entries:
        if content is None:
            directory += entry(name, o1, 0, 0, o2, o3)
        else:
            directory += entry(name, o1, data_offset + len(data), len(content), o2, o3)
            data += content
    total = data_offset + len(data)
    return header(total, data_offset, len(entries)) + directory + le32(0) + data


def archive_seeds():
    worked = archive([(b"a.txt", b"xyz", 1, 2, 3), (b"readme", b"hi", 7, 8, 9)])
    assert len(worked) == 82
    seeds = {
        "worked-example.pac": worked,
        "empty.pac": archive([]),
        "spaces-and-no-data.pac": archive(
            [(b"c d", b"space", 0, 0, 0), (b"gone", None, 4, 5, 6), (b"empty", b"", 1, 1, 1)]),
        "all-bytes.pac": archive([(b"bin", bytes(range(256)), 0xFFFFFFFF, 0, 0x80000000)]),
        "duplicates.pac": archive([(b"x", b"first", 1, 1, 1), (b"./x", b"second", 2, 2, 2)]),
        "default-names.pac": archive([(b"", b"noname", 0, 0, 0), (b"", None, 0, 0, 0)]),
        "escaping-names.pac": archive(
            [(b"../up", b"u", 0, 0, 0), (b"a/../../up2", b"v", 0, 0, 0), (b"/abs", b"w", 0, 0, 0)]),
        "list-name.pac": archive([(b"FileList.txt", b"clobber", 0, 0, 0), (b"./FileList.txt", b"c", 0, 0, 0)]),
        "subfolder.pac": archive([(b"sub/x", b"in a folder", 0, 0, 0), (b".", b"dot", 0, 0, 0)]),
        "count-too-large.pac": header(24, 24, 5) + le32(0),
        "count-max.pac": header(24, 24, 0xFFFFFFFF) + le32(0),
        "surplus-count.pac": header(49, 46, 4) + entry(b"a", 0, 46, 3, 0, 0) + le32(0) + b"abc",
        "short.pac": b"PACK" + le32(10),
        "offset-past-end.pac": header(40, 60, 0) + bytes(20),
        "offset-below-header.pac": header(24, 4, 0) + le32(0),
        "data-past-end.pac": header(50, 48, 1) + entry(b"big", 0, 48, 1000, 0, 0) + le32(0) + b"ab",
        "wraparound.pac": header(50, 46, 1) + entry(b"w", 0, 0xFFFFFFFF, 2, 0, 0) + le32(0) + b"abcd",
        "data-in-header.pac": header(47, 46, 1) + entry(b"h", 0, 1, 19, 0, 0) + le32(0) + b"z",
        "no-nul.pac": header(30, 30, 1) + b"noterminator",
        "numbers-cut.pac": header(30, 30, 2) + b"n\0" + le32(7) + b"\1\2",
        "bad-magic.pac": b"KCAP" + archive([(b"m", b"magic", 0, 0, 0)])[4:],
    }
    return seeds


def placed(entries, data_area, padding=b""):
    """An archive with each entry's data placed by hand: (name, at, length),
    `at` counted from the start of the data area, length 0 for no data."""
    data_offset = 24 + len(padding) + sum(len(name) + 21 for name, _, _ in entries)
    directory = b"".join(entry(name, 0, data_offset + at if length else 0, length, 0, 0)
                         for name, at, length in entries)
    total = data_offset + len(data_area)
    return header(total, data_offset, len(entries)) + directory + le32(0) + padding + data_area


def verdict_seeds():
    """Archives for arclist's verdict: one per finding, and clean ones."""
    seeds = dict(archive_seeds())
    two = archive([(b"a", b"abc", 1, 2, 3), (b"b", b"de", 4, 5, 6)])
    absent = archive([(b"a", b"abc", 1, 2, 3), (b"b", None, 4, 5, 6)])
    seeds.update({
        "subfolders.pac": archive([(b"sub/deep/x", b"1", 0, 0, 0), (b"top", b"2", 0, 0, 0),
                                   (b"sub/y", b"3", 0, 0, 0)]),
        "aliases-equal.pac": archive([(b"a", b"same", 0, 0, 0), (b"./a", b"same", 0, 0, 0)]),
        "aliases-differ.pac": archive([(b"a", b"one", 0, 0, 0), (b"./a", b"two", 0, 0, 0)]),
        "duplicates-equal.pac": archive([(b"a", b"same", 0, 0, 0), (b"a", b"same", 0, 0, 0)]),
        "climb-through-folder.pac": archive([(b"x/../a", b"data", 0, 0, 0)]),
        "no-data-through-file.pac": archive([(b"a", b"data", 0, 0, 0), (b"a/b", None, 0, 0, 0)]),
        "no-data-beside-data.pac": archive([(b"./a", None, 0, 0, 0), (b"a", b"data", 0, 0, 0)]),
        "no-data-list.pac": archive([(b"a", b"x", 0, 0, 0), (b"FileList.txt", None, 0, 0, 0)]),
        "no-data-folder.pac": archive([(b"sub", None, 0, 0, 0), (b"sub/x", b"1", 0, 0, 0),
                                       (b".", None, 0, 0, 0)]),
        "no-data-outside.pac": archive([(b"../x", None, 0, 0, 0)]),
        "list-as-folder.pac": archive([(b"FileList.txt/x", b"d", 0, 0, 0)]),
        "folder-names.pac": archive([(b".", b"d", 0, 0, 0), (b"a/", b"d", 0, 0, 0),
                                     (b"a/.", b"d", 0, 0, 0), (b"a/b/..", b"d", 0, 0, 0)]),
        "file-and-folder.pac": archive([(b"a", b"1", 0, 0, 0), (b"a/b", b"2", 0, 0, 0)]),
        "long-component.pac": archive([(b"n" * 256, b"d", 0, 0, 0), (b"m" * 255, b"e", 0, 0, 0)]),
        "odd-bytes-in-names.pac": archive([(b"d\x01/f", b"1", 0, 0, 0), (b"t\tab", b"2", 0, 0, 0),
                                           (b"l\nf", b"3", 0, 0, 0), (b"a~b", b"4", 0, 0, 0),
                                           (b"x\\x41/f", b"5", 0, 0, 0)]),
        "marker-not-zero.pac": two[:two.index(b"abc") - 4] + le32(1) + two[two.index(b"abc"):],
        "reserved.pac": two[:8] + le32(7) + two[12:],
        "archive-size.pac": two[:4] + le32(len(two) + 1) + two[8:],
        "fewer-counted.pac": two[:16] + le32(1) + two[20:],
        "no-room-for-marker.pac": header(45, 42, 1) + entry(b"a", 0, 42, 3, 0, 0) + b"abc",
        "padding.pac": placed([(b"a", 0, 3)], b"abc", b"PAD"),
        "trailing.pac": placed([(b"a", 0, 3)], b"abcZZ"),
        "gap.pac": placed([(b"a", 0, 3), (b"b", 4, 2)], b"abcXde"),
        "overlap.pac": placed([(b"a", 0, 4), (b"b", 2, 2)], b"abcd"),
        "shared-range.pac": placed([(b"a", 0, 4), (b"b", 0, 4)], b"abcd"),
        "out-of-order.pac": placed([(b"a", 2, 3), (b"b", 0, 2)], b"deabc"),
        "no-data-offset.pac": absent[:absent.index(b"b\0") + 6] + le32(50)
        + absent[absent.index(b"b\0") + 10:],
        "no-data-length.pac": absent[:absent.index(b"b\0") + 10] + le32(5)
        + absent[absent.index(b"b\0") + 14:],
    })
    return seeds


def list_seeds():
    return {
        "basic.txt": b"a 1 2 3\nb 4 5 6\nc~d 7 8 9\n",
        "crlf.txt": b"a 1 2 3\r\nc~d 4294967295 0 1\r\n",
        "no-final-newline.txt": b"a 0 0 0\nsub/e 1 1 1",
        "missing-and-folder.txt": b"missing 1 2 3\ndir 0 0 0\nsub 0 0 0\na/ 0 0 0\n",
        "empty.txt": b"",
        "whitespace.txt": b" \t\n\r\n\v\f\n",
        "blank-lines.txt": b"\n\na 1 2 3\n\n\nb 0 0 0\n\n",
        "duplicates.txt": b"a 1 1 1\na 2 2 2\n./a 3 3 3\n",
        "output-itself.txt": b"a 0 0 0\nout.pac 0 0 0\nc~d 0 0 0\n./out.pac 0 0 0\n",
        "outside.txt": b"a 0 0 0\n../in/a 0 0 0\n../../x 0 0 0\n/etc/hostname 0 0 0\n",
        "list-itself.txt": b"FileList.txt 0 0 0\n",
        "dots.txt": b". 0 0 0\n.. 0 0 0\nsub/../a 0 0 0\n",
        "not-a-number.txt": b"a 1 2 x\nb 0 0 0\n",
        "too-large.txt": b"a 4294967296 0 0\n",
        "leading-zeros.txt": b"a 0000000000001 007 0\n",
        "truncated-record.txt": b"a 1 2 3\nb 4 5\n",
        "nul-in-name.txt": b"a\0b 1 2 3\n",
        "literal-space.txt": b"c d 1 2 3\n",
        "tabs.txt": b"a\t1\t2\t3\tb\t4\t5\t6",
        "negative.txt": b"a -1 0 0\n",
        "long-name.txt": b"n" * 300 + b" 0 0 0\n",
    }


def roundtrip_file(name, content, o1=0, o2=0, o3=0):
    """One file in the round-trip harness's input encoding (fuzz_checks.cpp)."""
    assert 1 <= len(name) <= 24
    return (bytes([len(name) - 1]) + name + le32(o1) + le32(o2) + le32(o3)
            + struct.pack("<H", len(content)) + content)


def roundtrip_seeds():
    return {
        "worked-example.bin": roundtrip_file(b"a.txt", b"xyz", 1, 2, 3)
        + roundtrip_file(b"readme", b"hi", 7, 8, 9),
        "spaces.bin": roundtrip_file(b"c d", b"spaced", 0xFFFFFFFF, 0, 1)
        + roundtrip_file(b" lead", b"l", 5, 5, 5) + roundtrip_file(b"  ", b"blank", 0, 0, 0),
        "empty-files.bin": roundtrip_file(b"empty", b"") + roundtrip_file(b"full", b"x" * 100)
        + roundtrip_file(b"last-empty", b"", 9, 9, 9),
        "all-bytes.bin": roundtrip_file(b"bytes", bytes(range(256)), 0x80000000, 1, 2),
        "high-bytes-name.bin": roundtrip_file(bytes([0xC3, 0xA9, 0xFF, 0x80]), b"accent"),
        "many.bin": b"".join(roundtrip_file(b"f%d" % i, bytes([i]) * i, i, i * 2, i * 3) for i in range(20)),
    }


def write(harness, seeds):
    folder = os.path.join(HERE, "corpus", harness)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    write("archive", archive_seeds())
    write("list", list_seeds())
    write("roundtrip", roundtrip_seeds())
    write("verdict", verdict_seeds())


if __name__ == "__main__":
    main()
