"""A one-request HTTP server on 127.0.0.1: answers the first POST with a link to the given path,
then stores its form-decoded `content` field in a file. Prints its base URL on
standard output once it listens, then serves exactly one request."""
import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        link = ("http://%s:%d/%s" % (*self.server.server_address, sys.argv[2])).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(link)))
        self.end_headers()
        self.wfile.write(link)
        self.wfile.flush()
        # Decoded once the client has its answer: slow in Python, and not part of the upload.
        fields = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True)
        with open(sys.argv[1], "wb") as f:
            f.write(fields["content"][0].encode())

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.handle_request()
