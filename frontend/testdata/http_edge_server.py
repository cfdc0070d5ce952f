"""A local HTTP server for the download tests: prints its port, then serves until killed.

Paths: /image.bmp (the file named on the command line), /page.html (a web page), /text (plain
text sent as success), /empty, /hop (redirect to /image.bmp), /loop (redirects to itself),
/slow (two bytes a second), /endless (64 KiB a second, forever), /big (3 MiB, chunked).
"""
import http.server
import sys
import time

IMAGE = open(sys.argv[1], "rb").read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        try:
            if self.path == "/image.bmp":
                self.send_body(IMAGE, "image/bmp")
            elif self.path == "/page.html":
                self.send_body(b"<!DOCTYPE html><html><body>Moved</body></html>",
                               "text/html; charset=utf-8")
            elif self.path == "/text":
                self.send_body(b"not a picture at all\n" * 10, "text/plain")
            elif self.path == "/empty":
                self.send_body(b"", "image/bmp")
            elif self.path == "/hop":
                self.redirect("/image.bmp")
            elif self.path == "/loop":
                self.redirect("/loop")
            elif self.path in ("/slow", "/endless", "/big"):
                self.send_response(200)
                self.send_header("Content-Type", "image/bmp")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                if self.path == "/slow":
                    for _ in range(60):
                        self.chunk(b"BM")
                        time.sleep(1)
                elif self.path == "/endless":
                    while True:
                        self.chunk(b"\0" * 65536)
                        time.sleep(1)
                else:
                    block = bytes(range(256)) * 256
                    for _ in range(48):
                        self.chunk(block)
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
