#!/usr/bin/python3
"""The backend the demo recording runs against: a signed-in account whose setup is done, a
scripted model that enters a visit note into the fictional chart and clicks its Save button, and
a reviewer that asks the user before that save (and lets everything else run).

    backend.py PORT_FILE TARGETS    (writes the port it listens on to PORT_FILE)

TARGETS is the JSON file in which the chart window wrote where, on the screen, its note field
and its Save button are: {"note": [x, y], "save": [x, y]}. It is read when the first task comes.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse, parse_qs

NOTE = (
    "Follow-up visit. BP 128/82, pulse 72. Feels well, no chest pain. "
    "Continue lisinopril 10 mg daily. Recheck in 3 months."
)
ACCOUNT = {"user": {"id": "acct-demo", "email": "clinician@example.org"}, "model": {"id": "model-1"}}
DONE = {"status": "done"}
ONBOARDING = {
    "state": {
        "steps": {"dictation_tried": DONE},
        "devices": {"demo-device": {"perm_screen": DONE, "perm_accessibility": DONE, "perm_mic": DONE}},
    },
    "deviceId": "demo-device",
}


def sse(event):
    return "data: " + json.dumps(event) + "\n\n"


def reply(blocks, stop_reason):
    """One model reply as its event stream: text blocks are strings, tool calls dicts."""
    out = sse({"type": "message_start", "message": {"usage": {"input_tokens": 900, "output_tokens": 40}}})
    for index, block in enumerate(blocks):
        if isinstance(block, str):
            out += sse({"type": "content_block_start", "index": index, "content_block": {"type": "text", "text": ""}})
            out += sse({"type": "content_block_delta", "index": index, "delta": {"type": "text_delta", "text": block}})
        else:
            out += sse({
                "type": "content_block_start",
                "index": index,
                "content_block": {"type": "tool_use", "id": block["id"], "name": "computer", "input": {}},
            })
            out += sse({
                "type": "content_block_delta",
                "index": index,
                "delta": {"type": "input_json_delta", "partial_json": json.dumps(block["input"])},
            })
        out += sse({"type": "content_block_stop", "index": index})
    out += sse({"type": "message_delta", "delta": {"stop_reason": stop_reason}})
    out += sse({"type": "message_stop"})
    return out


def turns(targets):
    """The model's turns; the request's count of tool results picks one."""
    note, save = targets["note"], targets["save"]
    return [
        reply(["I'll put the note into Rosa Quill's chart.",
               {"id": "call-1", "input": {"action": "left_click", "coordinate": note}}], "tool_use"),
        reply([{"id": "call-2", "input": {"action": "type", "text": NOTE}}], "tool_use"),
        reply(["The note is in. Saving it to the chart.",
               {"id": "call-3", "input": {"action": "left_click", "coordinate": save}}], "tool_use"),
        reply(["Saved the visit note to Rosa Quill's chart."], "end_turn"),
    ]


def targets():
    with open(sys.argv[2]) as file:
        return json.load(file)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def do_GET(self):
        url = urlparse(self.path)
        if url.path == "/api/computer/me":
            return self.send(200, ACCOUNT)
        if url.path == "/api/computer/onboarding":
            return self.send(200, ONBOARDING)
        if url.path == "/api/computer/runs/next":
            # The pickup's long poll: nothing queued, after the wait it asked for (bounded).
            wait = min(float(parse_qs(url.query).get("wait", ["0"])[0] or 0), 20)
            time.sleep(wait)
            return self.send(204)
        return self.send(404, {"error": "not found"})

    def do_PATCH(self):
        self.body()
        if urlparse(self.path).path == "/api/computer/onboarding":
            return self.send(200, ONBOARDING)
        return self.send(200, {})

    def do_PUT(self):
        self.body()
        return self.send(200, {})

    def do_POST(self):
        path = urlparse(self.path).path
        text = self.body()
        if path == "/api/computer/messages":
            script = turns(targets())
            turn = min(text.count('"tool_result"'), len(script) - 1)
            return self.send(200, script[turn], "text/event-stream")
        if path == "/api/computer/decide":
            request = json.loads(text or "{}")
            if "loading" in request.get("options", []):
                return self.send(200, {"choice": "ready", "confidence": 0.95})
            # The reviewer: a click at the Save button writes to the chart, so the user decides.
            x, y = targets()["save"]
            asks = f"at ({x}, {y})" in (request.get("context") or "")
            return self.send(200, {"choice": "ask_user" if asks else "execute", "confidence": 0.95})
        if path == "/api/computer/telemetry":
            return self.send(204)
        if path == "/api/computer/mcp":
            return self.send(404, {"error": "not found"})
        return self.send(200, {})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1], "w") as out:
        out.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
