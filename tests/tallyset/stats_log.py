#!/usr/bin/env python3
"""Writes a log of hand-built entries for tallyset stats' tests and benchmark.

Usage: stats_log.py LOG ENTRIES KIND
KIND: year      entries spread over the hours of 365 days, a few users, stations and messages,
                two of the messages hostile markup
      distinct  every entry a message, user and station of its own
      widest    the same with the longest texts (of three-byte characters) and a day of its own
      daily     one entry a day from 1900-01-01 on, of one user, station and message
      office    a year of an office: 300 users at 60 stations, 2,000 messages
      messages  the same office whose every message is one of its own
      texts     ENTRIES entries of texts that try to turn the page: quotes, a right-to-left
                override, a PDI that closes nothing, C1 control characters
      one       a single entry
      twodays   ENTRIES entries over two days, from 08:00 on the first to 18:00 on the second
      month     ENTRIES entries over the 30 days of June
      decade    ENTRIES entries over the ten years 2015 to 2024
      undated   ENTRIES entries whose words make no date
      wide      ENTRIES entries of one user whose login and message fill their fields, in code
                page bytes and markup, without a blank to break them
The entries are built field by field under the kit's default key, not by the kit's own encoder.
"""
import datetime
import struct
import sys

KEY = b"A Velvet Lanterns Orchestra"


def field(text, width):
    data = text if isinstance(text, bytes) else text.encode("utf-8")
    data = data[: width - 1].ljust(width - 1, b" ")
    return bytes(b ^ (KEY[i % len(KEY)] | 0x80) for i, b in enumerate(data)) + b"\0"


def entry(year, month, day, hour, minute, second, node, login, message):
    words = struct.pack("<7H", 101, year, month, day, hour, minute, second)
    return words + node.encode().ljust(13, b"\0")[:13] + field(login, 48) + field(message, 256)


DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
HOSTILE = ["</title><script>alert(1)</script>", "<img src=x onerror=alert(2)>"]


def year_entries(count):
    users = ["alice", "bob", "carol", "dave", "erin<b>", "FRANK", "grace", "heidi"]
    messages = ["backup finished", "login", "logout", "print job sent", "disk check",
                "mail sent"] + HOSTILE
    state = 12345
    for i in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        day_of_year = i * 365 // count
        # Fewer entries at the weekend (the year starts on a Wednesday), most in working hours.
        weekend = (day_of_year + 2) % 7 in (5, 6)
        if weekend and state % 4 != 0:
            continue
        month = 0
        while day_of_year >= DAYS[month]:
            day_of_year -= DAYS[month]
            month += 1
        hour = 8 + state % 10 if state % 7 else state % 24
        user = users[min(len(users) - 1, (state >> 8) % 11 % 8)]
        yield entry(2025, month + 1, day_of_year + 1, hour, i % 60, (i * 13) % 60,
                    "00001B8A2C%02X" % ((state >> 4) % 6), user,
                    messages[(state >> 12) % len(messages)])


def distinct_entries(count):
    for i in range(count):
        yield entry(2025, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0, "%012X" % i,
                    "user%07d" % i, "message number %d of its own" % i)


def widest_entries(count):
    for i in range(count):
        year, day = 1 + i // 365 % 9999, i % 365
        month = 0
        while day >= DAYS[month]:
            day -= DAYS[month]
            month += 1
        tag = "%09d" % i
        yield entry(year, month + 1, day + 1, i % 24, 0, 0, "%012X" % i,
                    tag + "\u2603" * 12, tag + "\u2603" * 82)


def daily_entries(count):
    day = datetime.date(1900, 1, 1)
    for i in range(count):
        yield entry(day.year, day.month, day.day, i % 24, 0, 0, "00001B8A2C4F", "alice",
                    "daily job")
        day += datetime.timedelta(days=1)


def office_entries(count, distinct_messages=False):
    state = 777
    for i in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        day_of_year = i * 365 // count
        month = 0
        while day_of_year >= DAYS[month]:
            day_of_year -= DAYS[month]
            month += 1
        user = (state >> 8) % 300
        message = ("job %d of its own finished" % i if distinct_messages else
                   "office task %d done" % ((state >> 4) % 2000))
        yield entry(2025, month + 1, day_of_year + 1, 7 + state % 12, i % 60, (i * 7) % 60,
                    "00001B8A%04X" % (user % 60), "user%03d" % user, message)


# Logins and messages of the texts kind, as the page's test expects them back.
TEXTS = [("q\"u'o", "m\"e's onload=\"x\""),
         ("eve\u202elive", "pay \u2069\u202e0001 \u0085\u009b31m")]


def text_entries(count):
    for i in range(count):
        login, message = TEXTS[i % len(TEXTS)]
        yield entry(2025, 6, 1 + i % 28, i % 24, 0, 0, "00001B8A2C4F", login, message)


def spread_entries(count, start, seconds):
    """count entries at even steps over seconds from start, of a few users and messages."""
    users = ["alice", "bob", "carol"]
    messages = ["login", "logout", "backup finished", "print job sent"]
    for i in range(count):
        t = start + datetime.timedelta(seconds=seconds * i // max(1, count - 1))
        yield entry(t.year, t.month, t.day, t.hour, t.minute, t.second, "00001B8A2C4F",
                    users[i % 3], messages[i * 7 % 4])


# The login and message of the wide kind: their fields' whole widths (47 and 255 bytes), the
# code page's letters (0x82 e acute, 0x9B cent), markup, quotes and an ampersand, no blank.
WIDE_LOGIN = b"\x82&<b>'\"" + b"W" * 38
WIDE_MESSAGE = b"<script>alert('&\"')</script>\x82\x9b" + b"W" * 224


def wide_entries(count):
    for i in range(count):
        yield entry(2025, 3, 1 + i % 28, i % 24, 0, 0, "00001B8A2C4F", WIDE_LOGIN,
                    WIDE_MESSAGE)


def undated_entries(count):
    for i in range(count):
        yield entry(2025, 13, 1, i % 24, 0, 0, "00001B8A2C4F", "alice", "no date")


def main():
    path, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    entries = {"year": year_entries, "distinct": distinct_entries, "widest": widest_entries,
               "daily": daily_entries, "texts": text_entries,
               "one": lambda n: spread_entries(1, datetime.datetime(2025, 6, 1, 14, 23, 5), 0),
               "twodays": lambda n: spread_entries(
                   n, datetime.datetime(2025, 6, 1, 8), 34 * 3600),
               "month": lambda n: spread_entries(
                   n, datetime.datetime(2025, 6, 1), 30 * 86400 - 1),
               "decade": lambda n: spread_entries(
                   n, datetime.datetime(2015, 1, 1), 3652 * 86400 - 1),
               "undated": undated_entries, "wide": wide_entries, "office": office_entries,
               "messages": lambda count: office_entries(count, True)}[kind]
    with open(path, "wb") as out:
        chunk = []
        for e in entries(count):
            chunk.append(e)
            if len(chunk) == 4096:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))


if __name__ == "__main__":
    main()
