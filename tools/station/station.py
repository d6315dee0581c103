#!/usr/bin/python3
"""Airtrove demonstration radio station on 127.0.0.1.

An HTTP side serves a programme page that links a .ram file, and the .ram file
holding the rtsp:// address of the programme. An RTSP side speaks the part of
the RealServer dialect that MPlayer's built-in "realrtsp" client needs to
capture the programme with `mplayer -dumpstream`.

The programme is a RealAudio 1.0 (real_144, 8 kbit/s) stream made by ffmpeg at
start. With --source the page links today's other kinds instead: an HLS
playlist, an MP3 or M4A file, or an .m3u or .pls playlist; ffmpeg makes the
media they need from the same tone. Two live sources are always served: an
endless MP3 stream as Icecast sends it (/live.mp3) and a live HLS playlist
whose window slides in real time (/live.m3u8). Standard library only; ffmpeg
is the one outside program.

Prints "station ready http://127.0.0.1:PORT/programme.html" on stdout once both
sides listen, then serves until SIGTERM or SIGINT and exits with code 0.
"""

import argparse
import base64
import dataclasses
import email.utils
import hashlib
import html
import math
import os
import re
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
DEFAULT_SERVER = "Helix Server Version 9.0.9.1 (Airtrove demonstration station) (RealServer compatible)"
# ffmpeg's real_144 encoder is slow (about 17 ms per second of audio), so at
# most this much audio is encoded and longer programmes repeat it.
MAX_ENCODED_SECONDS = 30.0
# The SDP declares stream 0 only; MPlayer's demuxer skips packets of stream 1.
FILLER_STREAM = 1
FILLER_BYTES = 4096
LOG_LOCK = threading.Lock()


def log(text):
    """Writes one line to stderr; a closed stderr is ignored."""
    with LOG_LOCK:
        try:
            sys.stderr.write("station: " + text + "\n")
            sys.stderr.flush()
        except (OSError, ValueError):
            pass


# ---------------------------------------------------------------- RealMedia


@dataclasses.dataclass
class Programme:
    """One RealMedia audio stream, held in memory, ready to be sent."""

    name: str
    title: str
    mime: str
    stream_name: str
    type_specific: bytes  # MDPR type-specific data (the ".ra\xfd" header)
    bitrate: int  # bits per second; timestamps are rebuilt from it
    preroll: int
    payloads: list  # one bytes object per RealMedia packet
    keyframes: list  # bool per packet

    def max_packet_size(self):
        return max(len(p) for p in self.payloads)

    def timestamps(self):
        """Millisecond timestamp of each packet, from the bytes sent before it."""
        out, sent = [], 0
        for payload in self.payloads:
            out.append(sent * 8000 // self.bitrate)
            sent += len(payload)
        return out

    def duration_ms(self):
        total = sum(len(p) for p in self.payloads)
        return total * 8000 // self.bitrate


def read_realmedia(data):
    """Parses an .rm file into (mdpr fields dict, [(payload, keyframe)]).

    Raises ValueError when the file holds no audio stream or no packets.
    """
    pos, mdpr, packets = 0, None, []
    while pos + 10 <= len(data):
        chunk_id, size, _version = struct.unpack_from(">4sIH", data, pos)
        if size < 10:
            raise ValueError("bad chunk size in " + chunk_id.decode("latin-1"))
        if chunk_id == b"MDPR" and mdpr is None:
            mdpr = parse_mdpr(data, pos + 10)
        elif chunk_id == b"DATA":
            packets = parse_packets(data, pos + 18, pos + size)
            break
        pos += size
    if mdpr is None or not packets:
        raise ValueError("no audio stream or no packets in the RealMedia file")
    return mdpr, packets


def parse_mdpr(data, pos):
    (stream, _max_br, avg_br, _max_ps, _avg_ps, _start, preroll, _duration) = \
        struct.unpack_from(">H7I", data, pos)
    pos += 30
    name_len = data[pos]
    stream_name = data[pos + 1:pos + 1 + name_len].decode("latin-1")
    pos += 1 + name_len
    mime_len = data[pos]
    mime = data[pos + 1:pos + 1 + mime_len].decode("latin-1")
    pos += 1 + mime_len
    (ts_len,) = struct.unpack_from(">I", data, pos)
    type_specific = bytes(data[pos + 4:pos + 4 + ts_len])
    return {"stream": stream, "bitrate": avg_br, "preroll": preroll,
            "stream_name": stream_name, "mime": mime,
            "type_specific": type_specific}


def parse_packets(data, pos, end):
    """Reads v0/v1 packets until the chunk ends or a non-packet (INDX) starts."""
    packets = []
    end = min(end, len(data)) if end > pos else len(data)
    while pos + 12 <= end:
        version, length = struct.unpack_from(">HH", data, pos)
        if version > 1 or length < 12 + version:
            break
        header = 12 if version == 0 else 13
        flags = data[pos + 11] if version == 0 else data[pos + 12]
        payload = bytes(data[pos + header:pos + length])
        packets.append((payload, bool(flags & 2)))
        pos += length
    return packets


def tone(new_episode, rate, seconds):
    """The lavfi source of the programme: a voice-like tone mix."""
    base = 554.37 if new_episode else 440.0
    # Two partials with a syllable-like envelope.
    expr = ("(0.45*sin(2*PI*{f}*t)+0.2*sin(2*PI*{g}*t))"
            "*(0.55+0.45*sin(2*PI*2.7*t)*sin(2*PI*0.4*t))").format(f=base, g=base * 1.5)
    return "aevalsrc=exprs='{}':s={}:d={:.3f}".format(expr, rate, seconds)


def run_ffmpeg(args, cwd=None):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True, stdin=subprocess.DEVNULL, cwd=cwd)


def encode_audio(seconds, new_episode, workdir):
    """Has ffmpeg make the tone and encode it as real_144 .rm."""
    out = os.path.join(workdir, "programme.rm")
    run_ffmpeg(["-f", "lavfi", "-i", tone(new_episode, 8000, seconds),
                "-ac", "1", "-c:a", "real_144", "-f", "rm", out])
    with open(out, "rb") as f:
        return f.read()


def make_programme(name, seconds, new_episode):
    """Encodes the programme audio and repeats it to `seconds` of stream."""
    unit = min(seconds, MAX_ENCODED_SECONDS) + 0.1
    with tempfile.TemporaryDirectory(prefix="airtrove-station-") as workdir:
        data = encode_audio(unit, new_episode, workdir)
    mdpr, packets = read_realmedia(data)
    bitrate = mdpr["bitrate"] or 8000
    want_bytes = max(1, int(round(seconds * bitrate / 8)))
    payloads, keyframes, total, i = [], [], 0, 0
    while total < want_bytes:
        payload, key = packets[i % len(packets)]
        payloads.append(payload)
        keyframes.append(key)
        total += len(payload)
        i += 1
    title = "Radio Airtrove: {}{}".format(name, " (new episode)" if new_episode else "")
    return Programme(name=name, title=title, mime=mdpr["mime"],
                     stream_name=mdpr["stream_name"],
                     type_specific=mdpr["type_specific"], bitrate=bitrate,
                     preroll=mdpr["preroll"], payloads=payloads,
                     keyframes=keyframes)


# ---------------------------------------------------------------- files over HTTP

# Page link of each --source kind: (extension, link title, <abbr> title, <abbr> text).
SOURCES = {
    "ram": ("ram", "Listen with RealPlayer", "RealAudio Metadata", "RAM"),
    "hls": ("m3u8", "Listen in the browser", "HTTP Live Streaming", "HLS"),
    "mp3": ("mp3", "Download the MP3", "MPEG Audio Layer III", "MP3"),
    "m4a": ("m4a", "Download the AAC file", "AAC in MPEG-4", "M4A"),
    "aac": ("aac", "Download the AAC stream", "Advanced Audio Coding", "AAC"),
    "ogg": ("ogg", "Download the Ogg file", "Ogg Vorbis", "OGG"),
    "opus": ("opus", "Download the Opus file", "Ogg Opus", "OPUS"),
    "m3u": ("m3u", "Listen with your player", "MP3 playlist", "M3U"),
    "pls": ("pls", "Listen with your player", "Playlist", "PLS"),
    "live": ("mp3", "Listen live", "MPEG Audio Layer III", "MP3"),
    "live-hls": ("m3u8", "Listen live in the browser", "HTTP Live Streaming", "HLS"),
}
# The live sources' addresses, served whatever --source says.
LIVE_PATHS = {"live": "/live.mp3", "live-hls": "/live.m3u8"}
PLAYLIST_TARGETS = ("mp3", "m4a", "hls", "ram", "m3u", "pls", "live", "live-hls", "self", "file")
CONTENT_TYPES = {
    "m3u8": "application/vnd.apple.mpegurl", "ts": "video/mp2t", "mp3": "audio/mpeg",
    "m4a": "audio/mp4", "m3u": "audio/x-mpegurl", "pls": "audio/x-scpls", "aac": "audio/aac",
    "ogg": "audio/ogg", "opus": "audio/ogg",
}


@dataclasses.dataclass
class MediaFile:
    """A file served with validators and byte ranges."""

    body: bytes
    content_type: str
    modified: int  # Last-Modified, seconds since the epoch
    etag: str = ""

    def __post_init__(self):
        self.etag = '"{}"'.format(hashlib.sha1(self.body).hexdigest()[:16])

    def last_modified(self):
        return email.utils.formatdate(self.modified, usegmt=True)


@dataclasses.dataclass
class Media:
    """What the chosen source needs besides the RealAudio programme; paths start with '/'."""

    files: dict = dataclasses.field(default_factory=dict)  # path -> MediaFile
    hls_playlist: str = ""  # as ffmpeg wrote it
    segment_starts: dict = dataclasses.field(default_factory=dict)  # path -> seconds
    changed_mp3: MediaFile = None  # the MP3 after --change-file changes it


def needed_media(opts):
    """The media kinds ("hls", "mp3", "m4a", ...) that the page's link leads to."""
    kind = opts.source
    if kind in ("m3u", "pls"):
        kind = {"m3u": "mp3", "pls": "mp3"}.get(opts.playlist_target, opts.playlist_target)
    return {kind} & {"hls", "mp3", "m4a", "aac", "ogg", "opus"}


def loop_encode(workdir, label, opts, encoding, out_args, made):
    """Encodes at most MAX_ENCODED_SECONDS of the tone once (reusing `made`), then repeats
    it to the programme's length without encoding again."""
    rate, channels, codec_args, unit_format = encoding
    unit = os.path.join(workdir, "{}-unit.{}".format(label, unit_format))
    if unit not in made:
        run_ffmpeg(["-f", "lavfi", "-i", tone(label == "new", rate,
                                              min(opts.seconds, MAX_ENCODED_SECONDS) + 0.1),
                    "-ac", str(channels), *codec_args, "-f", unit_format, unit])
        made.add(unit)
    run_ffmpeg(["-stream_loop", "-1", "-i", unit, "-t", "{:.3f}".format(opts.seconds),
                "-c", "copy", *out_args], cwd=workdir)


AAC = (44100, 2, ["-c:a", "aac", "-b:a", "96k"], "adts")
MP3 = (22050, 1, ["-c:a", "libmp3lame", "-b:a", "64k"], "mp3")
VORBIS = (44100, 2, ["-c:a", "libvorbis", "-b:a", "96k"], "ogg")
OPUS = (48000, 2, ["-c:a", "libopus", "-b:a", "64k"], "opus")
# The files of the audio kinds: the encoding, and ffmpeg's format of the file.
AUDIO_FILES = {"m4a": (AAC, ["-movflags", "+faststart", "-f", "mp4"]), "aac": (AAC, ["-f", "adts"]),
               "ogg": (VORBIS, ["-f", "ogg"]), "opus": (OPUS, ["-f", "opus"])}


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def make_media(opts):
    """Has ffmpeg make the HLS, MP3 or M4A media that --source needs, in memory."""
    media, made = Media(), set()
    kinds = needed_media(opts)
    label = "new" if opts.new_episode else "first"
    # An hour ago, so that a changed file's date is later.
    modified = int(time.time()) - 3600
    with tempfile.TemporaryDirectory(prefix="airtrove-station-") as workdir:
        if "hls" in kinds:
            os.mkdir(os.path.join(workdir, "hls"))
            playlist = os.path.join("hls", opts.name + ".m3u8")
            loop_encode(workdir, label, opts, MP3 if opts.hls_codec == "mp3" else AAC, [
                "-f", "hls", "-hls_time", "{:g}".format(opts.segment_seconds),
                "-hls_playlist_type", "vod",
                "-hls_segment_filename", os.path.join("hls", "seg%03d.ts"), playlist], made)
            media.hls_playlist = read_file(os.path.join(workdir, playlist)).decode("utf-8")
            start = 0.0
            for line in media.hls_playlist.splitlines():
                if line.startswith("#EXTINF:"):
                    duration = float(line[len("#EXTINF:"):].split(",", 1)[0])
                elif line and not line.startswith("#"):
                    body = read_file(os.path.join(workdir, "hls", line))
                    media.files["/" + line] = MediaFile(body, CONTENT_TYPES["ts"], modified)
                    media.segment_starts["/" + line] = start
                    start += duration
        for kind in sorted(kinds & AUDIO_FILES.keys()):
            encoding, out_args = AUDIO_FILES[kind]
            loop_encode(workdir, label, opts, encoding, [*out_args, "show." + kind], made)
            media.files["/{}.{}".format(opts.name, kind)] = MediaFile(
                read_file(os.path.join(workdir, "show." + kind)), CONTENT_TYPES[kind], modified)
        if "mp3" in kinds:
            loop_encode(workdir, label, opts, MP3, ["-f", "mp3", "show.mp3"], made)
            media.files["/{}.mp3".format(opts.name)] = MediaFile(
                read_file(os.path.join(workdir, "show.mp3")), CONTENT_TYPES["mp3"], modified)
            if opts.change_file:
                # The other tone, so that bytes spliced from both files show.
                other = "first" if opts.new_episode else "new"
                loop_encode(workdir, other, opts, MP3, ["-f", "mp3", "changed.mp3"], made)
                media.changed_mp3 = MediaFile(read_file(os.path.join(workdir, "changed.mp3")),
                                              CONTENT_TYPES["mp3"], modified + 1800)
    return media


def parse_range(header, size):
    """(first, end) of a single 'bytes=' range, end exclusive; "unsatisfiable"; or None when
    the header is to be ignored (bad syntax or several ranges)."""
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", header)
    if not match or not (match.group(1) or match.group(2)):
        return None
    if not match.group(1):
        suffix = int(match.group(2))
        return (max(0, size - suffix), size) if suffix and size else "unsatisfiable"
    first = int(match.group(1))
    last = int(match.group(2)) if match.group(2) else size - 1
    if last < first and match.group(2):
        return None
    if first >= size:
        return "unsatisfiable"
    return first, min(last, size - 1) + 1


def validator_matches(if_range, media_file):
    """Whether an If-Range value (an ETag or an HTTP date) names this very file."""
    value = if_range.strip()
    if value.startswith('"') or value.startswith("W/"):
        return value == media_file.etag  # a weak tag never matches
    try:
        stamp = email.utils.parsedate_to_datetime(value)
    except (TypeError, ValueError, IndexError):
        return False
    return stamp is not None and stamp.timestamp() == media_file.modified


def playlist_text(kind, title, entry):
    if kind == "m3u":
        return "#EXTM3U\n# {}\n{}\n".format(title, entry)
    return ("[playlist]\nNumberOfEntries=1\nFile1={}\nTitle1={}\nLength1=-1\n"
            "Version=2\n").format(entry, title)


# ---------------------------------------------------------------- live sources

# The live MP3 stream repeats this much of the tone, and sends this far ahead of the clock.
LIVE_MP3_SECONDS = 10.0
LIVE_BURST_SECONDS = 1.0
LIVE_TICK_SECONDS = 0.1
LIVE_MP3 = (22050, 1, ["-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0",
                       "-id3v2_version", "0"], "mp3")
LIVE_BITRATE_KBPS = 64
# Audio bytes between two metadata blocks when the client asks for them, as Icecast sends.
ICY_METAINT = 16000
# The live HLS playlist names the last LIVE_WINDOW segments; about LIVE_LOOP_SEGMENTS segments
# of audio are made once and repeated.
LIVE_WINDOW = 3
LIVE_LOOP_SEGMENTS = 4
# At 48 kHz an AAC frame lasts exactly 1920 ticks of the 90 kHz transport-stream clock, so the
# repeated segments' timestamps can go on where the last pass ended.
LIVE_AAC_RATE = 48000
AAC_FRAME_TICKS = 1024 * 90000 // LIVE_AAC_RATE
TS_PACKET = 188

# Layer III bit rates (kbit/s) and sample rates by the header's version bits:
# 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5.
MP3_KBPS = {3: (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
            2: (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)}
MP3_RATES = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}


@dataclasses.dataclass
class LiveMedia:
    """What the live sources send, made once at start and repeated for ever."""

    mp3_frames: list  # whole Layer III frames; the first uses no bits of earlier ones
    frame_seconds: float  # the playing time of one frame
    segments: list  # MPEG-TS bytes of each segment of one pass
    durations: list  # seconds of each segment
    target_duration: str  # the #EXT-X-TARGETDURATION value
    loop_ticks: int  # 90 kHz ticks that one pass lasts
    loop_packets: dict  # PID -> packets with payload in one pass, for continuity counters

    def loop_seconds(self):
        return sum(self.durations)

    def latest_segment(self, elapsed):
        """The sequence number of the newest finished segment `elapsed` seconds after the start.

        The first LIVE_WINDOW segments count as finished at the start, as on a station that
        was on the air before.
        """
        count = len(self.durations)
        position = elapsed + sum(self.durations[k % count] for k in range(LIVE_WINDOW))
        passes, within = divmod(position, self.loop_seconds())
        done, end = 0, 0.0
        for duration in self.durations:
            end += duration
            if end > within + 1e-6:
                break
            done += 1
        return int(passes) * count + done - 1

    def segment(self, number):
        """Segment `number` of the endless stream: a made one, its timestamps and continuity
        counters moved on by the passes before it."""
        passes, index = divmod(number, len(self.segments))
        if passes == 0:
            return self.segments[index]
        counters = {pid: passes * count for pid, count in self.loop_packets.items()}
        return shift_transport_stream(self.segments[index], passes * self.loop_ticks, counters)

    def playlist(self, elapsed):
        """The live playlist `elapsed` seconds after the start: the last LIVE_WINDOW segments,
        no type and no end."""
        last = self.latest_segment(elapsed)
        first = max(0, last - LIVE_WINDOW + 1)
        lines = ["#EXTM3U", "#EXT-X-VERSION:3",
                 "#EXT-X-TARGETDURATION:" + self.target_duration,
                 "#EXT-X-MEDIA-SEQUENCE:{}".format(first)]
        for number in range(first, last + 1):
            lines.append("#EXTINF:{:.6f},".format(self.durations[number % len(self.durations)]))
            lines.append("live{:03d}.ts".format(number))
        return "\n".join(lines) + "\n"


def mp3_frames(data):
    """Splits Layer III audio into its frames; returns (frames, seconds per frame).

    Raises ValueError at bytes that are no frame header; a cut last frame is left out.
    """
    frames, pos, samples, rate = [], 0, 0, 0
    while pos + 4 <= len(data):
        head = data[pos:pos + 4]
        version, layer = (head[1] >> 3) & 3, (head[1] >> 1) & 3
        kbps_index, rate_index = head[2] >> 4, (head[2] >> 2) & 3
        if (head[0] != 0xFF or head[1] & 0xE0 != 0xE0 or version == 1 or layer != 1
                or kbps_index in (0, 15) or rate_index == 3):
            raise ValueError("no MP3 frame at byte {}".format(pos))
        rate = MP3_RATES[version][rate_index]
        samples = 1152 if version == 3 else 576
        kbps = MP3_KBPS[3 if version == 3 else 2][kbps_index]
        size = samples // 8 * kbps * 1000 // rate + ((head[2] >> 1) & 1)
        if pos + size > len(data):
            break
        frames.append(bytes(data[pos:pos + size]))
        pos += size
    if not frames:
        raise ValueError("no MP3 frames")
    return frames, samples / rate


def adts_frames(data):
    """Splits ADTS audio into its frames."""
    frames, pos = [], 0
    while pos + 7 <= len(data) and data[pos] == 0xFF and data[pos + 1] & 0xF6 == 0xF0:
        size = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        if size < 7 or pos + size > len(data):
            break
        frames.append(bytes(data[pos:pos + size]))
        pos += size
    return frames


def read_timestamp(b, i):
    """The 33-bit PTS or DTS at b[i:i+5] of a PES header."""
    return (((b[i] >> 1) & 7) << 30 | b[i + 1] << 22 | (b[i + 2] >> 1) << 15 | b[i + 3] << 7
            | b[i + 4] >> 1)


def write_timestamp(b, i, value):
    value %= 1 << 33
    b[i] = (b[i] & 0xF0) | ((value >> 29) & 0x0E) | 1
    b[i + 1] = (value >> 22) & 0xFF
    b[i + 2] = ((value >> 14) & 0xFE) | 1
    b[i + 3] = (value >> 7) & 0xFF
    b[i + 4] = ((value << 1) & 0xFE) | 1


def ts_packets(data):
    """(offset, PID, whether it has a payload, payload offset) of each transport-stream packet."""
    for pos in range(0, len(data) - TS_PACKET + 1, TS_PACKET):
        pid = ((data[pos + 1] & 0x1F) << 8) | data[pos + 2]
        control = (data[pos + 3] >> 4) & 3
        payload = pos + 4 + (1 + data[pos + 4] if control & 2 else 0)
        yield pos, pid, bool(control & 1), payload


def shift_transport_stream(data, ticks, counters):
    """A copy of an MPEG-TS segment whose PCR, PTS and DTS are `ticks` (90 kHz) later and whose
    continuity counters are counters[PID] further on."""
    out = bytearray(data)
    for pos, pid, has_payload, payload in ts_packets(out):
        if pid == 0x1FFF:
            continue
        out[pos + 3] = (out[pos + 3] & 0xF0) | ((out[pos + 3] + counters.get(pid, 0)) & 0x0F)
        if out[pos + 3] & 0x20 and out[pos + 4] >= 7 and out[pos + 5] & 0x10:
            pcr = pos + 6
            base = (out[pcr] << 25 | out[pcr + 1] << 17 | out[pcr + 2] << 9 | out[pcr + 3] << 1
                    | out[pcr + 4] >> 7)
            base = (base + ticks) % (1 << 33)
            out[pcr:pcr + 4] = (base >> 1).to_bytes(4, "big")
            out[pcr + 4] = ((base & 1) << 7) | (out[pcr + 4] & 0x7F)
        # A PES header starts the payload of a packet that has the unit-start flag.
        if (not has_payload or not out[pos + 1] & 0x40 or payload + 19 > pos + TS_PACKET
                or out[payload:payload + 3] != b"\0\0\1" or out[payload + 3] < 0xBD):
            continue
        flags = out[payload + 7] >> 6
        if flags & 2:
            write_timestamp(out, payload + 9, read_timestamp(out, payload + 9) + ticks)
        if flags == 3:
            write_timestamp(out, payload + 14, read_timestamp(out, payload + 14) + ticks)
    return bytes(out)


def leads_to_live(opts):
    """Whether the page's link leads to a live source."""
    return (opts.source in LIVE_PATHS
            or opts.source in ("m3u", "pls") and opts.playlist_target in LIVE_PATHS)


def log_live(live, opts, port):
    log("http://{}:{}/live.mp3, live, {} kbit/s, {:.2f} s repeated".format(
        HOST, port, LIVE_BITRATE_KBPS, len(live.mp3_frames) * live.frame_seconds))
    log("http://{}:{}/live.m3u8, live, {} of {} segments of {:g} s repeated".format(
        HOST, port, LIVE_WINDOW, len(live.segments), opts.live_segment_seconds))


def make_live(opts):
    """Has ffmpeg make the live sources' audio from the tone: the MP3 frames to repeat, and a
    few AAC segments in MPEG-TS of --live-segment-seconds to repeat in the live playlist."""
    new = opts.new_episode
    frames_wanted = max(1, int(LIVE_LOOP_SEGMENTS * opts.live_segment_seconds
                               * LIVE_AAC_RATE / 1024))
    with tempfile.TemporaryDirectory(prefix="airtrove-station-") as workdir:
        rate, channels, codec_args, unit_format = LIVE_MP3
        run_ffmpeg(["-f", "lavfi", "-i", tone(new, rate, LIVE_MP3_SECONDS), "-ac",
                    str(channels), *codec_args, "-f", unit_format, "live.mp3"], cwd=workdir)
        frames, frame_seconds = mp3_frames(read_file(os.path.join(workdir, "live.mp3")))
        # A whole number of AAC frames, so that one pass lasts a whole number of ticks.
        run_ffmpeg(["-f", "lavfi", "-i", tone(new, LIVE_AAC_RATE,
                                              (frames_wanted + 2) * 1024 / LIVE_AAC_RATE),
                    "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts", "long.aac"],
                   cwd=workdir)
        aac = adts_frames(read_file(os.path.join(workdir, "long.aac")))[:frames_wanted]
        if len(aac) < frames_wanted:
            raise ValueError("ffmpeg made {} AAC frames, not {}".format(len(aac), frames_wanted))
        with open(os.path.join(workdir, "live.aac"), "wb") as f:
            f.write(b"".join(aac))
        run_ffmpeg(["-i", "live.aac", "-c", "copy", "-f", "hls", "-hls_time",
                    "{:g}".format(opts.live_segment_seconds), "-hls_playlist_type", "vod",
                    "-hls_segment_filename", "live%03d.ts", "live.m3u8"], cwd=workdir)
        segments, durations, target = [], [], "1"
        for line in read_file(os.path.join(workdir, "live.m3u8")).decode("utf-8").splitlines():
            if line.startswith("#EXT-X-TARGETDURATION:"):
                target = line.split(":", 1)[1]
            elif line.startswith("#EXTINF:"):
                durations.append(float(line[len("#EXTINF:"):].split(",", 1)[0]))
            elif line and not line.startswith("#"):
                segments.append(read_file(os.path.join(workdir, line)))
    loop_packets = {}
    for segment in segments:
        for _, pid, has_payload, _ in ts_packets(segment):
            loop_packets[pid] = loop_packets.get(pid, 0) + has_payload
    return LiveMedia(mp3_frames=frames, frame_seconds=frame_seconds, segments=segments,
                     durations=durations, target_duration=target,
                     loop_ticks=frames_wanted * AAC_FRAME_TICKS, loop_packets=loop_packets)


def icy_block(title):
    """A metadata block as Icecast interleaves it: a length byte in units of 16, then
    StreamTitle padded with NULs."""
    text = "StreamTitle='{}';".format(title.replace("'", "")).encode("utf-8")
    units = -(-len(text) // 16)
    return bytes([units]) + text.ljust(units * 16, b"\0")


class IcyInterleaver:
    """Puts a metadata block after every ICY_METAINT audio bytes: the title in the first, then
    empty ones (a single 0 byte) while it stays the same, as Icecast does. With metaint 0 the
    audio passes unchanged."""

    def __init__(self, metaint, title):
        self.metaint = metaint
        self.left = metaint
        self.block = icy_block(title)

    def wrap(self, audio):
        if not self.metaint:
            return audio
        out = []
        while audio:
            piece = audio[:self.left]
            out.append(piece)
            audio = audio[len(piece):]
            self.left -= len(piece)
            if self.left == 0:
                out.append(self.block)
                self.block, self.left = b"\0", self.metaint
        return b"".join(out)


class LiveListener:
    """One open connection to the live MP3 stream, which a drop can close."""

    def __init__(self, connection):
        self.connection = connection
        self.dropped = threading.Event()

    def drop(self):
        self.dropped.set()
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class LiveDrops:
    """The --live-drop schedule: at each AT every open live MP3 connection is closed, and new
    ones are refused for its SECONDS."""

    def __init__(self, drops, start):
        self.drops = sorted(drops)
        self.start = start  # time.monotonic() of the station's start
        self.lock = threading.Lock()
        self.listeners = set()

    def refused_for(self, elapsed):
        """Seconds until connections are taken again, or 0 when they are taken now."""
        ends = [at + seconds for at, seconds in self.drops if at <= elapsed < at + seconds]
        return max(ends) - elapsed if ends else 0.0

    def join(self, listener):
        """Adds a listener; returns 0, or the seconds for which it is refused."""
        with self.lock:
            wait = self.refused_for(time.monotonic() - self.start)
            if not wait:
                self.listeners.add(listener)
            return wait

    def leave(self, listener):
        with self.lock:
            self.listeners.discard(listener)

    def run(self, stop):
        """Closes the connections at each drop and logs the drops and the returns, until
        `stop` is set."""
        events = sorted([(at, seconds) for at, seconds in self.drops]
                        + [(at + seconds, None) for at, seconds in self.drops])
        for when, seconds in events:
            if stop.wait(max(0.0, self.start + when - time.monotonic())):
                return
            if seconds is None:
                if not self.refused_for(when):
                    log("live back at {:g} s: /live.mp3 is served again".format(when))
                continue
            with self.lock:
                dropped, self.listeners = self.listeners, set()
            for listener in dropped:
                listener.drop()
            log("live drop at {:g} s: closed {} connection(s) to /live.mp3, refusing new ones "
                "for {:g} s".format(when, len(dropped), seconds))


# ---------------------------------------------------------------- SDP


def b64_text(text):
    return base64.b64encode(text.encode("utf-8") + b"\0").decode("ascii")


def mlti(type_specific, rules):
    """Wraps type-specific data in the MLTI block that maps every ASM rule to codec 0."""
    return (b"MLTI" + struct.pack(">H", rules) + b"\0\0" * rules
            + struct.pack(">HI", 1, len(type_specific)) + type_specific)


def build_sdp(prog, url):
    seconds = prog.duration_ms() / 1000.0
    rulebook = ("marker=0, AverageBandwidth={0}, Priority=5;"
                "marker=1, AverageBandwidth=0, Priority=5;").format(prog.bitrate)
    opaque = base64.b64encode(mlti(prog.type_specific, 2)).decode("ascii")
    lines = [
        "v=0",
        "o=- 1 1 IN IP4 " + HOST,
        "s=" + prog.title,
        "i=Airtrove demonstration station",
        "c=IN IP4 0.0.0.0",
        "t=0 0",
        "a=SdpplinVersion:1610641560",
        "a=StreamCount:integer;1",
        "a=Flags:integer;1",
        "a=IsRealDataType:integer;1",
        'a=Title:buffer;"{}"'.format(b64_text(prog.title)),
        'a=Author:buffer;"{}"'.format(b64_text("Airtrove demonstration station")),
        'a=Copyright:buffer;"{}"'.format(b64_text("(C) nobody, made for testing")),
        'a=Abstract:buffer;"{}"'.format(b64_text("Generated tones")),
        "a=range:npt=0-{:.3f}".format(seconds),
        "a=control:" + url,
        "m=audio 0 RTP/AVP 101",
        "b=AS:{}".format((prog.bitrate + 999) // 1000),
        "a=control:streamid=0",
        "a=range:npt=0-{:.3f}".format(seconds),
        "a=length:npt={:.3f}".format(seconds),
        "a=rtpmap:101 x-pn-realaudio/1000",
        'a=mimetype:string;"{}"'.format(prog.mime),
        "a=MaxBitRate:integer;{}".format(prog.bitrate),
        "a=AvgBitRate:integer;{}".format(prog.bitrate),
        "a=MaxPacketSize:integer;{}".format(prog.max_packet_size()),
        "a=AvgPacketSize:integer;{}".format(prog.max_packet_size()),
        "a=StartTime:integer;0",
        "a=Preroll:integer;{}".format(prog.preroll),
        'a=StreamName:string;"{}"'.format(prog.stream_name),
        'a=ASMRuleBook:string;"{}"'.format(rulebook),
        'a=OpaqueData:buffer;"{}"'.format(opaque),
    ]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


# ---------------------------------------------------------------- RDT frames


def frame(rdt):
    """Interleaved framing: '$', channel 0, u16 length, then the RDT packet."""
    return b"$\0" + struct.pack(">H", len(rdt)) + rdt


def data_packet(stream, seq, keyframe, timestamp, payload):
    rule = stream * 2 + (0 if keyframe else 1)
    return frame(struct.pack(">BHBIH", 0x40 | (stream << 1), seq, rule,
                             timestamp, seq) + payload)


def end_packet(stream, seq, timestamp):
    return frame(struct.pack(">BBBHIH", stream << 2, 0xFF, 0x06, seq, timestamp, 0))


# ---------------------------------------------------------------- RTSP side


class RtspServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, options, programme):
        self.options = options
        self.programme = programme
        self.session_counter = 0
        self.counter_lock = threading.Lock()
        super().__init__((HOST, port), RtspHandler)

    def next_session(self):
        with self.counter_lock:
            self.session_counter += 1
            return "{}-1".format(4711 + self.session_counter)


def stream_path(url):
    """Path of the stream in a request URL, with query and /streamid=N cut off.

    MPlayer keeps the query in every request, so SETUP goes to
    ".../show.rm?start=10/streamid=0".
    """
    rest = url
    if "://" in rest:
        rest = rest.split("://", 1)[1]
        rest = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    rest = rest.split("?", 1)[0]
    marker = rest.find("/streamid=")
    if marker >= 0:
        rest = rest[:marker]
    return rest


class RtspHandler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.session = None
        self.peer = "{}:{}".format(*self.client_address)

    def handle(self):
        try:
            self.serve_requests()
        except (ConnectionError, OSError) as err:
            log("rtsp {} connection ended: {}".format(self.peer, err))

    def read_message(self):
        """Returns (first line, headers dict, body), or None at end of input."""
        while True:
            line = self.rfile.readline(8192)
            if not line:
                return None
            line = line.decode("latin-1").rstrip("\r\n")
            if line:
                break
        headers = {}
        while True:
            raw = self.rfile.readline(8192)
            if not raw:
                return None
            text = raw.decode("latin-1").rstrip("\r\n")
            if not text:
                break
            name, _, value = text.partition(":")
            headers[name.strip().lower()] = value.strip()
        body = b""
        length = headers.get("content-length", "0")
        if length.isdigit() and int(length) > 0:
            body = self.rfile.read(int(length))
        return line, headers, body

    def reply(self, status, cseq, headers=(), body=b""):
        lines = ["RTSP/1.0 " + status, "CSeq: " + cseq]
        lines += ["{}: {}".format(k, v) for k, v in headers]
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        self.wfile.flush()

    def serve_requests(self):
        want_path = "/" + self.server.programme.name + ".rm"
        while True:
            message = self.read_message()
            if message is None:
                return
            line, headers, _body = message
            if line.startswith("RTSP/"):
                # MPlayer answers a refused DESCRIBE with a bare response; skip it.
                continue
            parts = line.split()
            if len(parts) != 3:
                log("rtsp {} bad request line {!r}".format(self.peer, line[:80]))
                return
            method, url, _proto = parts
            cseq = headers.get("cseq", "0")
            path = stream_path(url)
            status = self.dispatch(method, url, path, want_path, cseq)
            log("rtsp {} {} {} -> {}".format(self.peer, method, url, status))
            if method == "PLAY" and status.startswith("200"):
                if not self.send_programme(headers.get("range", "")):
                    return
            if method == "TEARDOWN":
                return

    def dispatch(self, method, url, path, want_path, cseq):
        """Answers one request; returns its status text."""
        opts = self.server.options
        session = [("Session", self.session)] if self.session else []
        if method == "OPTIONS":
            reply_headers = [("Server", opts.server_type or DEFAULT_SERVER),
                             ("Public", "OPTIONS, DESCRIBE, PLAY, SETUP, "
                              "GET_PARAMETER, SET_PARAMETER, TEARDOWN"),
                             ("RealChallenge1", "3a5c9f0e8d1b2e4f6a7c8b9d0e1f2a3b"),
                             ("StatsMask", "3")]
            self.reply("200 OK", cseq, reply_headers)
            return "200"
        if method in ("DESCRIBE", "SETUP") and (path != want_path or opts.describe_404):
            self.reply("404 Not Found", cseq)
            return "404"
        if method == "DESCRIBE":
            sdp = build_sdp(self.server.programme, url)
            self.reply("200 OK", cseq, [
                ("Content-Base", url.split("?", 1)[0] + "/"),
                ("Vary", "User-Agent, ClientID"),
                ("ETag", "RC{}-{}".format(self.server.programme.name, len(sdp))),
                ("Content-Type", "application/sdp"),
                ("Content-Length", str(len(sdp)))], sdp)
            return "200"
        if method == "SETUP":
            if self.session is None:
                self.session = self.server.next_session()
            self.reply("200 OK", cseq, [
                ("Session", self.session),
                ("RealChallenge3", "6b2f4c1a0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b,sd=9a8b7c6d"),
                ("Transport", "x-pn-tng/tcp;interleaved=0")])
            return "200"
        if method in ("SET_PARAMETER", "GET_PARAMETER"):
            self.reply("200 OK", cseq, session)
            return "200"
        if method == "PLAY":
            if self.session is None:
                self.reply("455 Method Not Valid in This State", cseq)
                return "455"
            seconds = self.server.programme.duration_ms() / 1000.0
            self.reply("200 OK", cseq, session + [
                ("Range", "npt=0-{:.3f}".format(seconds)),
                ("RTP-Info", "url={};seq=0;rtptime=0".format(url))])
            return "200"
        if method == "TEARDOWN":
            self.reply("200 OK", cseq, session)
            return "200"
        self.reply("501 Not Implemented", cseq)
        return "501"

    def send_programme(self, requested_range):
        """Sends the media frames after PLAY, one second of audio per write.

        The programme always starts at 0 whatever Range was asked for; the
        client trims. Returns False when the connection is to be closed
        (a --close-after fault), True after a normal end packet.
        """
        opts = self.server.options
        prog = self.server.programme
        drop_ms = None if opts.close_after is None else int(opts.close_after * 1000)
        started = time.monotonic()
        stamps = prog.timestamps()
        batch, batch_end_ms, seq = [], 1000, 0
        for payload, key, stamp in zip(prog.payloads, prog.keyframes, stamps):
            if drop_ms is not None and stamp >= drop_ms:
                self.send_batch(batch, stamp, started)
                self.connection.shutdown(socket.SHUT_RDWR)
                log("rtsp {} dropped the connection after {:.2f} s of audio".format(
                    self.peer, stamp / 1000.0))
                return False
            if stamp >= batch_end_ms:
                self.send_batch(batch, batch_end_ms, started)
                batch, batch_end_ms = [], batch_end_ms + 1000
            batch.append(data_packet(0, seq, key, stamp, payload))
            seq = (seq + 1) % 0xFF00
        last = stamps[-1]
        # MPlayer's dump can lose the last part of a 4 KB block; a filler
        # packet on an undeclared stream takes that loss instead of the audio.
        batch.append(data_packet(FILLER_STREAM, seq, True, last, b"\0" * FILLER_BYTES))
        batch.append(end_packet(0, seq, last))
        self.send_batch(batch, prog.duration_ms(), started)
        log("rtsp {} sent {:.2f} s of audio in {:.2f} s (Range {})".format(
            self.peer, prog.duration_ms() / 1000.0, time.monotonic() - started,
            requested_range or "none"))
        return True

    def send_batch(self, batch, audio_end_ms, started):
        """Writes frames that reach `audio_end_ms` into the programme.

        When paced, first waits until that is at most one second ahead of the
        clock.
        """
        if self.server.options.paced:
            ahead = audio_end_ms / 1000.0 - (time.monotonic() - started)
            if ahead > 1.0:
                time.sleep(ahead - 1.0)
        self.wfile.write(b"".join(batch))
        self.wfile.flush()


# ---------------------------------------------------------------- HTTP side


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Radio Airtrove - {title}</title>
<link rel="stylesheet" type="text/css" href="/style/main.css">
</head>
<body class="programme">
<div id="nav" class="navigation">
<a href="/index.html" accesskey="1">Home</a> |
<a href="http://{host}/schedule.html" title="Schedule for the week">Schedule</a> |
<a href="http://{host}/live.ram" class="live">Listen live</a> |
<a href="/contact.html">Contact</a>
</div>
<h1>{title}</h1>
<p>Every weekday at nine, in <abbr title="RealAudio 8 kbit/s">RA</abbr> for modem listeners.
You need a <a href="http://{host}/player.html" target="_blank">player</a>.</p>
<h2>{after}</h2>
<div class="episode" id="today">
<p>Presented by the station team. <a href="archive/notes.ram" rel="nofollow">Old notes</a></p>
<p><img src="/img/speaker.gif" alt="" width="16" height="16">
{listen}</p>
</div>
<h2>{before}</h2>
<ul class="archive">
<li><a href="http://{host}/{name}-previous.ram">Last week</a></li>
<li><a href="http://{host}/{name}-older.html">Older</a></li>
</ul>
<p class="footer">Radio Airtrove &copy; nobody. <a href="mailto:studio@radio.invalid">Write to us</a></p>
</body>
</html>
"""

LISTEN = """<a class="listen" title="{title}" href="{url}">Listen now</a>
(<abbr title="{abbr_title}">{abbr}</abbr>, {length})"""

NOT_FOUND = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"


class HttpServer(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, options, programme, media, live):
        self.options = options
        self.programme = programme
        self.media = media
        # The live media: made at start when the page leads to it, else on first use.
        self.live = live
        self.live_lock = threading.Lock()
        self.live_failed = False
        # The live sources' clock and the --live-drop schedule start with the station.
        self.live_start = time.monotonic()
        self.live_drops = LiveDrops(options.live_drop or [], self.live_start)
        self.rtsp_port = 0
        # --change-file: whether the MP3 has changed, and how many MP3 bodies are being sent.
        self.mp3_lock = threading.Lock()
        self.mp3_changed = False
        self.mp3_bodies = 0
        super().__init__((HOST, port), HttpHandler)

    def media_file(self, path, counting_body):
        """The file served at `path` now, or None (404) for a missing one.

        With --change-file the MP3 changes once a body of it has been cut short; a
        new request for it while an earlier body is still being sent means that the
        client gave the earlier one up. `counting_body` counts the caller as a body
        in progress; it calls mp3_body_ended later.
        """
        opts = self.options
        media_file = self.media.files.get(path)
        if media_file is None:
            return None
        if path in self.media.segment_starts:
            index = int(re.sub(r"\D", "", path) or -1)
            start = self.media.segment_starts[path]
            if index == opts.missing_segment or (opts.close_after is not None
                                                 and start >= opts.close_after):
                return None
        if path != "/{}.mp3".format(self.programme.name) or not opts.change_file:
            return media_file
        with self.mp3_lock:
            if self.mp3_bodies > 0:
                self.mp3_changed = True
            if counting_body:
                self.mp3_bodies += 1
            return self.media.changed_mp3 if self.mp3_changed else media_file

    def live_media(self):
        """The live sources' media, made by the first request that needs it; None when ffmpeg
        failed (logged once)."""
        with self.live_lock:
            if self.live is None and not self.live_failed:
                try:
                    self.live = make_live(self.options)
                    log_live(self.live, self.options, self.server_address[1])
                except (OSError, subprocess.CalledProcessError, ValueError) as err:
                    log("cannot make the live audio: {}".format(err))
                    self.live_failed = True
            return self.live

    def mp3_body_ended(self, whole):
        with self.mp3_lock:
            self.mp3_bodies -= 1
            if not whole:
                self.mp3_changed = True


class HttpHandler(BaseHTTPRequestHandler):
    server_version = "AirtroveStation/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.respond(send_body=False)

    def do_GET(self):
        self.respond(send_body=True)

    def log_status(self, status, detail=""):
        """Logs the request line with its Range and If-Range headers, and the answer."""
        asked = "".join(" {}: {}".format(name, self.headers[name])
                        for name in ("Range", "If-Range") if self.headers.get(name) is not None)
        log("http {} {}{} -> {}{}".format(self.command, self.path, asked, status, detail))

    def respond(self, send_body):
        path = self.path.split("?", 1)[0]
        if path == LIVE_PATHS["live"]:
            if self.server.live_media() is None:
                self.send_plain(500, "text/html", b"", send_body)
            else:
                self.send_live_mp3(send_body)
            return
        is_mp3 = path == "/{}.mp3".format(self.server.programme.name)
        counting = send_body and is_mp3 and self.server.options.change_file
        media_file = self.server.media_file(path, counting)
        if media_file is not None:
            whole = False
            try:
                whole = self.send_file(path, media_file, send_body)
            except OSError as err:
                log("http client gone: {}".format(err))
            finally:
                if counting:
                    self.server.mp3_body_ended(whole)
            return
        status, ctype, body = self.content(path)
        self.send_plain(status, ctype, body, send_body)

    def send_plain(self, status, ctype, body, send_body):
        """Logs the request and answers with a body from memory."""
        self.log_status(status)
        try:
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)
        except OSError as err:
            log("http client gone: {}".format(err))

    def chosen_range(self, media_file):
        """(status, first, end) for the request's Range and If-Range; end is exclusive."""
        size = len(media_file.body)
        asked = self.headers.get("Range")
        if self.server.options.no_ranges or asked is None:
            return 200, 0, size
        if_range = self.headers.get("If-Range")
        if if_range is not None and not validator_matches(if_range, media_file):
            return 200, 0, size
        chosen = parse_range(asked, size)
        if chosen is None:
            return 200, 0, size
        if chosen == "unsatisfiable":
            return 416, size, size
        return 206, chosen[0], chosen[1]

    def send_file(self, path, media_file, send_body):
        """Answers with a file or a byte range of it, paced and cut as the options say.

        Returns whether every announced byte was sent.
        """
        opts = self.server.options
        size = len(media_file.body)
        status, first, end = self.chosen_range(media_file)
        detail = ""
        if status == 206:
            detail = " bytes {}-{}/{}".format(first, end - 1, size)
        elif status == 416:
            detail = " bytes */{}".format(size)
        self.log_status(status, detail)
        announced = end - first + (opts.wrong_length or 0)
        self.send_response(status)
        self.send_header("Content-Type", media_file.content_type)
        self.send_header("Content-Length", str(announced))
        if not opts.no_ranges:
            self.send_header("Accept-Ranges", "bytes")
        if status in (206, 416):
            self.send_header("Content-Range", detail.strip())
        self.send_header("ETag", media_file.etag)
        self.send_header("Last-Modified", media_file.last_modified())
        self.end_headers()
        if not send_body:
            return True
        cut = end
        if (opts.close_after is not None and first == 0 and not path.endswith(".ts")
                and opts.close_after < opts.seconds):
            cut = min(end, int(size * opts.close_after / opts.seconds))
        sent = self.write_body(media_file.body, first, cut)
        self.close_connection = True
        if sent < announced:
            reason = ("client gone" if first + sent < cut else
                      "--close-after" if cut < end else "--wrong-length")
            log("http {} {} body ended after {} of {} bytes ({})".format(
                self.command, self.path, sent, announced, reason))
        return sent == announced

    def write_body(self, body, first, end):
        """Writes body[first:end], at --rate bytes per second if given; returns the bytes
        written before the client went away."""
        rate = self.server.options.rate
        chunk = max(1, rate // 10) if rate else 1 << 16
        started, sent = time.monotonic(), 0
        try:
            while first + sent < end:
                piece = body[first + sent:min(end, first + sent + chunk)]
                self.wfile.write(piece)
                sent += len(piece)
                if rate:
                    ahead = started + sent / rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
        except OSError:
            pass
        return sent

    def send_live_mp3(self, send_body):
        """Sends the endless MP3 stream at its bit rate, after a burst of LIVE_BURST_SECONDS,
        until the client goes away or a --live-drop closes it; with `Icy-MetaData: 1` it
        interleaves metadata blocks. During a drop it answers 503."""
        server = self.server
        asked = self.headers.get("Icy-MetaData")
        metaint = ICY_METAINT if asked is not None and asked.strip() == "1" else 0
        line = "http {} {}{}".format(self.command, self.path,
                                      "" if asked is None else " Icy-MetaData: " + asked)
        listener = LiveListener(self.connection)
        refused_for = server.live_drops.join(listener)
        if refused_for:
            log("{} -> 503 (--live-drop)".format(line))
            body = b"<html><body><h1>The live stream is off the air</h1></body></html>\n"
            try:
                self.send_response(503)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Retry-After", str(math.ceil(refused_for)))
                self.end_headers()
                if send_body:
                    self.wfile.write(body)
            except OSError as err:
                log("http client gone: {}".format(err))
            return
        log("{} -> 200 live{}".format(line, " icy-metaint {}".format(metaint) if metaint else ""))
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("icy-name", "Radio Airtrove")
            self.send_header("icy-genre", "Speech")
            self.send_header("icy-description", server.programme.title)
            self.send_header("icy-url", "http://{}:{}/programme.html".format(
                HOST, server.server_address[1]))
            self.send_header("icy-br", str(LIVE_BITRATE_KBPS))
            self.send_header("icy-pub", "0")
            if metaint:
                self.send_header("icy-metaint", str(metaint))
            self.end_headers()
            if send_body:
                icy = IcyInterleaver(metaint, server.programme.title)
                sent = self.write_live_mp3(listener, icy)
                log("{} live stream ended after {} bytes ({})".format(
                    line, sent, "--live-drop" if listener.dropped.is_set() else "client gone"))
        except OSError as err:
            log("http client gone: {}".format(err))
        finally:
            server.live_drops.leave(listener)

    def write_live_mp3(self, listener, icy):
        """Writes the looped MP3 frames, each once its start is at most LIVE_BURST_SECONDS
        ahead of the clock; returns the body bytes written before the connection ended."""
        live = self.server.live_media()
        frames, count = live.mp3_frames, len(live.mp3_frames)
        started, sent, index = time.monotonic(), 0, 0
        try:
            while not listener.dropped.is_set():
                due = int((time.monotonic() - started + LIVE_BURST_SECONDS)
                          / live.frame_seconds) + 1
                data = icy.wrap(b"".join(frames[i % count] for i in range(index, due)))
                index = due
                self.wfile.write(data)
                sent += len(data)
                listener.dropped.wait(LIVE_TICK_SECONDS)
        except OSError:
            pass
        return sent

    def live_content(self, path):
        """The live playlist or one of its segments at `path`, or None for another path."""
        match = re.fullmatch(r"/live([0-9]{3,})\.ts", path)
        if path != LIVE_PATHS["live-hls"] and match is None:
            return None
        live = self.server.live_media()
        if live is None:
            return 500, "text/html", b""
        elapsed = time.monotonic() - self.server.live_start
        if match is None:
            return 200, CONTENT_TYPES["m3u8"], live.playlist(elapsed).encode("utf-8")
        number = int(match.group(1))
        # A segment that is still to come does not exist yet.
        if number > live.latest_segment(elapsed) or path != "/live{:03d}.ts".format(number):
            return 404, "text/html", NOT_FOUND
        return 200, CONTENT_TYPES["ts"], live.segment(number)

    def playlist_entry(self, target, own_path):
        """What a .m3u or .pls playlist names for --playlist-target `target`."""
        base = "http://{}:{}".format(HOST, self.server.server_address[1])
        name = self.server.programme.name
        if target == "self":
            return base + own_path
        if target in LIVE_PATHS:
            return base + LIVE_PATHS[target]
        if target == "file":
            return "file:///etc/passwd"
        if target in ("m3u", "pls"):
            return "{}/{}-inner.{}".format(base, name, target)
        return "{}/{}.{}".format(base, name, SOURCES[target][0])

    def playlist(self, path):
        """The .m3u or .pls playlist at `path`, or None; they exist for those sources only."""
        opts = self.server.options
        name = self.server.programme.name
        stem, _, kind = path[1:].rpartition(".")
        if opts.source not in ("m3u", "pls") or kind not in ("m3u", "pls"):
            return None
        nest = re.fullmatch(r"nest([1-9][0-9]*)", stem)
        if stem == name:
            entry = self.playlist_entry(opts.playlist_target, path)
        elif stem == name + "-inner":
            entry = self.playlist_entry("mp3", path)
        elif nest and int(nest.group(1)) <= (opts.nest or 0):
            level = int(nest.group(1))
            entry = (self.playlist_entry(opts.playlist_target, path) if level == 1 else
                     "http://{}:{}/nest{}.{}".format(HOST, self.server.server_address[1],
                                                     level - 1, kind))
        else:
            return None
        text = playlist_text(kind, self.server.programme.title, entry)
        return 200, CONTENT_TYPES[kind], text.encode("utf-8")

    def listen_links(self, http_host, minutes):
        """The episode's link, or with --both-links the source's link and then the .ram one."""
        opts = self.server.options
        name = self.server.programme.name
        kinds = [opts.source, "ram"] if opts.both_links else [opts.source]
        links = []
        for kind in kinds:
            ext, title, abbr_title, abbr = SOURCES[kind]
            stem = name
            if kind in ("m3u", "pls") and opts.nest:
                stem = "nest{}".format(opts.nest)
            url = "http://{}/{}.{}".format(http_host, stem, ext)
            length = "{} min".format(minutes)
            if kind in LIVE_PATHS:
                url, length = "http://{}{}".format(http_host, LIVE_PATHS[kind]), "live"
            links.append(LISTEN.format(title=title, url=url, abbr_title=abbr_title, abbr=abbr,
                                       length=length))
        return "\n".join(links)

    def content(self, path):
        opts = self.server.options
        prog = self.server.programme
        http_host = "{}:{}".format(HOST, self.server.server_address[1])
        if path in ("/", "/index.html"):
            body = ('<html><head><title>Radio Airtrove</title></head><body>'
                    '<p><a href="/programme.html">Programme</a></p></body></html>\n')
            return 200, "text/html; charset=utf-8", body.encode("utf-8")
        if path == "/programme.html" and not opts.http_404:
            body = PAGE.format(
                title=html.escape(prog.title), host=http_host, name=prog.name,
                # The markers go in verbatim, so that a byte-wise search finds them.
                after=opts.marker, before=opts.before_marker,
                listen=self.listen_links(http_host, max(1, round(prog.duration_ms() / 60000))))
            return 200, "text/html; charset=utf-8", body.encode("utf-8")
        if path in ("/{}.ram".format(prog.name), "/live.ram",
                    "/{}-previous.ram".format(prog.name)):
            # Only the programme's own stream exists; the other .ram files
            # point at streams that DESCRIBE refuses.
            stream = path[1:-len(".ram")]
            address = "rtsp://{}:{}/{}.rm".format(HOST, self.server.rtsp_port, stream)
            if stream == prog.name and opts.start is not None:
                address += "?start={}".format(opts.start)
            body = "# {}, RealAudio\n{}\n".format(prog.title, address)
            return 200, "audio/x-pn-realaudio", body.encode("utf-8")
        if path == "/{}.m3u8".format(prog.name) and self.server.media.hls_playlist:
            text = self.server.media.hls_playlist
            if opts.live_hls:
                # A live playlist has no end and no type.
                text = "".join(line for line in text.splitlines(True)
                               if not line.startswith(("#EXT-X-ENDLIST", "#EXT-X-PLAYLIST-TYPE")))
            return 200, CONTENT_TYPES["m3u8"], text.encode("utf-8")
        playlist = self.playlist(path)
        if playlist is not None:
            return playlist
        live = self.live_content(path)
        if live is not None:
            return live
        return 404, "text/html", NOT_FOUND


# ---------------------------------------------------------------- main


def positive_seconds(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be more than 0")
    return value


def whole_number(least):
    def parse(text):
        value = int(text)
        if value < least:
            raise argparse.ArgumentTypeError("must be at least {}".format(least))
        return value
    return parse


def live_drop(text):
    """AT:SECONDS of --live-drop, both at least 0."""
    at, colon, seconds = text.partition(":")
    try:
        value = (float(at), float(seconds))
    except ValueError:
        value = None
    if not colon or value is None or not (value[0] >= 0 and value[1] >= 0):
        raise argparse.ArgumentTypeError("wants AT:SECONDS, two numbers of seconds")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(description="Airtrove demonstration radio station on 127.0.0.1.")
    p.add_argument("--seconds", type=positive_seconds, default=60.0,
                   help="programme length in seconds (default 60)")
    p.add_argument("--http-port", type=int, default=0, help="HTTP port (default 0: a free port)")
    p.add_argument("--rtsp-port", type=int, default=0, help="RTSP port (default 0: a free port)")
    p.add_argument("--name", default="show", help="stream base name (default show)")
    p.add_argument("--marker", default="Today's programme",
                   help="text before the link on the page (default \"Today's programme\")")
    p.add_argument("--before-marker", default="Earlier programmes",
                   help="text after the link on the page (default \"Earlier programmes\")")
    p.add_argument("--start", metavar="S",
                   help="append ?start=S to the stream address in the .ram file")
    p.add_argument("--new-episode", action="store_true",
                   help="another tone, so the episode differs from the default one")
    p.add_argument("--paced", action="store_true",
                   help="send in real time (default: as fast as the connection takes)")
    p.add_argument("--close-after", "--drop-after", type=positive_seconds, metavar="SECONDS",
                   help="close the RTSP connection after this much audio; cut a whole MP3 or "
                   "M4A body at that share of the programme; HLS segments that start "
                   "from then on answer 404")
    p.add_argument("--server-type", metavar="NAME",
                   help="send 'Server: NAME' (a name without Real/Helix makes MPlayer refuse)")
    p.add_argument("--describe-404", action="store_true", help="answer DESCRIBE with 404")
    p.add_argument("--http-404", action="store_true", help="answer the programme page with 404")
    p.add_argument("--source", choices=sorted(SOURCES), default="ram",
                   help="what the page's link points to (default ram)")
    p.add_argument("--both-links", action="store_true",
                   help="the page links the --source kind and then the .ram file")
    p.add_argument("--hls-codec", choices=("aac", "mp3"), default="aac",
                   help="the audio of the HLS programme's segments (default aac)")
    p.add_argument("--segment-seconds", type=positive_seconds, default=6.0,
                   help="HLS segment length (default 6)")
    p.add_argument("--missing-segment", type=whole_number(0), metavar="N",
                   help="HLS segment N (segNNN.ts) answers 404")
    p.add_argument("--live-hls", action="store_true",
                   help="the HLS playlist has no #EXT-X-ENDLIST (and no type)")
    p.add_argument("--no-ranges", action="store_true",
                   help="files ignore Range and send no Accept-Ranges")
    p.add_argument("--rate", type=whole_number(1), metavar="BYTES",
                   help="send file bodies at this many bytes per second")
    p.add_argument("--wrong-length", type=whole_number(1), metavar="N",
                   help="files announce a Content-Length N bytes too large")
    p.add_argument("--change-file", action="store_true",
                   help="the MP3 changes after its first body that was cut short")
    p.add_argument("--playlist-target", choices=PLAYLIST_TARGETS, default="mp3",
                   help="what the .m3u and .pls playlists name (default mp3)")
    p.add_argument("--nest", type=whole_number(1), metavar="N",
                   help="serve /nestK.m3u and /nestK.pls for K up to N, each naming level K-1, "
                   "level 1 the playlist target; the page links level N")
    p.add_argument("--live-segment-seconds", type=positive_seconds, default=2.0,
                   help="segment length of the live HLS playlist /live.m3u8 (default 2)")
    p.add_argument("--live-drop", type=live_drop, action="append", metavar="AT:SECONDS",
                   help="at AT seconds after the start close every /live.mp3 connection and "
                   "refuse new ones with 503 for SECONDS; may be given more than once")
    args = p.parse_args(argv)
    if args.both_links and args.source == "ram":
        p.error("--both-links needs a --source other than ram")
    if args.name == "live":
        p.error("--name live is taken by the live sources")
    if not args.name or "/" in args.name or "?" in args.name or any(c.isspace() for c in args.name):
        p.error("--name must be a plain word")
    return args


def main(argv):
    args = parse_args(argv)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    # When the page leads to a live source its media is made beside the programme, and a
    # failure stops the start; otherwise the first request for it makes it.
    live_made = {}

    def make_live_media():
        try:
            live_made["media"] = make_live(args)
        except (OSError, subprocess.CalledProcessError, ValueError) as err:
            live_made["error"] = err

    live_thread = threading.Thread(target=make_live_media, daemon=True)
    if leads_to_live(args):
        live_thread.start()
    try:
        programme = make_programme(args.name, args.seconds, args.new_episode)
        media = make_media(args)
    except (OSError, subprocess.CalledProcessError, ValueError) as err:
        log("cannot make the programme audio: {}".format(err))
        return 1
    if leads_to_live(args):
        live_thread.join()
    if "error" in live_made:
        log("cannot make the live audio: {}".format(live_made["error"]))
        return 1
    live = live_made.get("media")
    try:
        rtsp = RtspServer(args.rtsp_port, args, programme)
        web = HttpServer(args.http_port, args, programme, media, live)
    except OSError as err:
        log("cannot listen: {}".format(err))
        return 1
    web.rtsp_port = rtsp.server_address[1]
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2},
                                daemon=True) for s in (rtsp, web)]
    threads.append(threading.Thread(target=web.live_drops.run, args=(stop,), daemon=True))
    for t in threads:
        t.start()
    log("rtsp://{}:{}/{}.rm, {:.2f} s, {} packets".format(
        HOST, web.rtsp_port, programme.name, programme.duration_ms() / 1000.0,
        len(programme.payloads)))
    for path, media_file in media.files.items():
        if not path.endswith(".ts"):
            log("http://{}:{}{}, {} bytes".format(HOST, web.server_address[1], path,
                                                  len(media_file.body)))
    if media.hls_playlist:
        log("http://{}:{}/{}.m3u8, {} segments".format(HOST, web.server_address[1],
                                                      programme.name, len(media.segment_starts)))
    if live is not None:
        log_live(live, args, web.server_address[1])
    print("station ready http://{}:{}/programme.html".format(HOST, web.server_address[1]),
          flush=True)
    while not stop.wait(0.5):
        pass
    log("stopping")
    for s in (rtsp, web):
        s.shutdown()
        s.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
