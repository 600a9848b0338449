#!/usr/bin/python3
# An RTSP server on loopback for the tests: serves H.264 or H.265 files (in
# Matroska) as network cameras do, in real time, one shared stream per mount
# however many clients watch it.
#
#   rtsp_server.py PORT /main=/path/a.mkv [/sub=/path/b.mkv ...]
#
# Prints "ready PORT" once it listens. Reads commands on standard input, one a
# line:
#   where /main   -> "at /main N" where N is the number of frames of the file
#                    handed to the network so far by the stream of that mount
#                    (-1 while nobody watches it)
# Ends when its standard input closes, so it never outlives the test that
# started it.
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def pipeline_for(path):
    codec = "h265" if path.endswith(".h265.mkv") else "h264"
    parse, caps, pay = f"{codec}parse", f"video/x-{codec}", f"rtp{codec}pay"
    # Parameter sets go out in the SDP and again before every key frame, so a
    # client that joins a running stream can start at the next key frame.
    return (
        f'( filesrc location="{path}" ! matroskademux ! {parse} ! '
        f"{caps},stream-format=byte-stream,alignment=au ! {pay} name=pay0 pt=96 config-interval=-1 )"
    )


class Server:
    def __init__(self, port, mounts):
        self.sent = {}  # mount -> frames handed to the payloader so far
        self.server = GstRtspServer.RTSPServer()
        self.server.set_address("127.0.0.1")
        self.server.set_service(str(port))
        points = self.server.get_mount_points()
        for mount, path in mounts:
            factory = GstRtspServer.RTSPMediaFactory()
            factory.set_launch(pipeline_for(path))
            factory.set_shared(True)
            # TCP only: no UDP ports to pick or lose packets on a loaded machine.
            factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
            # A camera's stream runs whatever a client asks: a PLAY from the
            # start (ffmpeg asks for npt=0-) must not rewind the stream the
            # other clients of the mount watch. Media that publish their
            # clock and offset are never seeked.
            factory.set_publish_clock_mode(GstRtspServer.RTSPPublishClockMode.CLOCK_AND_OFFSET)
            factory.connect("media-configure", self.on_media, mount)
            points.add_factory(mount, factory)

    def on_media(self, _factory, media, mount):
        self.sent[mount] = 0
        pay = media.get_element().get_by_name("pay0")

        def counted(_pad, info):
            self.sent[mount] += 1
            return Gst.PadProbeReturn.OK

        pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, counted)
        media.connect("unprepared", lambda _m: self.sent.__setitem__(mount, -1))

    def start(self):
        if self.server.attach(None) == 0:
            return False
        print("ready", self.server.get_bound_port(), flush=True)
        return True

    def command(self, line):
        words = line.split()
        if len(words) == 2 and words[0] == "where":
            print("at", words[1], self.sent.get(words[1], -1), flush=True)


def main():
    if len(sys.argv) < 3:
        print("usage: rtsp_server.py PORT /mount=file.mkv ...", file=sys.stderr)
        return 2
    port = int(sys.argv[1])
    mounts = [tuple(arg.split("=", 1)) for arg in sys.argv[2:]]
    Gst.init(None)
    server = Server(port, mounts)
    if not server.start():
        print("cannot listen on port", port, file=sys.stderr)
        return 1
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        server.command(line)
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
