"""A scripted MCP server for the connection test, run as the forced command of
a test key: mcp_peer.py MODE LOG

Every line it receives is appended to LOG. Modes:
  plain   a list of two tools
  split   the initialize reply in two writes with a pause between, a line of
          noise first; then a list of two tools
  error   an error object in reply to initialize
  empty   an empty tool list, answered for as long as the client asks
  gone    a long text on standard error, then exit 3 after initialize
"""
import json
import sys
import time


def send(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def reply(message_id, result):
    return json.dumps({"jsonrpc": "2.0", "id": message_id, "result": result}) + "\n"


def main():
    mode, log_path = sys.argv[1], sys.argv[2]
    with open(log_path, "a", encoding="utf-8") as log:
        for line in sys.stdin:
            log.write(line)
            log.flush()
            message = json.loads(line)
            method = message.get("method")
            if method == "initialize":
                if mode == "error":
                    send(json.dumps({"jsonrpc": "2.0", "id": 1,
                                     "error": {"code": -32000, "message": "store unavailable"}}) + "\n")
                elif mode == "gone":
                    sys.stderr.write("".join(f"line {n} of the reason\n" for n in range(400)))
                    sys.stderr.write("the end")
                    sys.stderr.flush()
                    sys.exit(3)
                else:
                    text = reply(1, {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                                     "serverInfo": {"name": "peer", "version": "1"}})
                    if mode == "split":
                        send("a banner that is not JSON\n")
                        send(text[:20])
                        time.sleep(0.5)
                        send(text[20:])
                    else:
                        send(text)
            elif method == "tools/list":
                tools = [] if mode == "empty" else [{"name": "one"}, {"name": "two"}]
                send(reply(message["id"], {"tools": tools}))


if __name__ == "__main__":
    main()
