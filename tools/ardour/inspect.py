#!/usr/bin/python3
"""What the Ardour check reads outside Ardour, one line per answer:

  inspect.py unit ADDRESS        the simulated unit's values, rows 0 to 12, from its "/info"
  inspect.py sent LOG FIRST      every id/value pair of the "/knob?" requests the unit logged
                                 from line FIRST on (0-based), one "id value" line each
  inspect.py state FILE.ardour   the plug-in's own state inside a saved session: one
                                 "name value" line per knob and switch
  inspect.py template FILE.ardour ROUTE OUT
                                 writes the route named ROUTE, with all it holds, as an Ardour
                                 route template OUT
"""

import base64
import re
import sys
import urllib.request
import xml.etree.ElementTree as ElementTree


def unit(address):
    # Straight to the unit, never through a proxy the environment may name.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    body = opener.open("http://%s/info" % address, timeout=5).read().decode("latin-1")
    data = re.search(r'"data":\[(.*?)\]\]', body)
    rows = re.findall(r"\[(-?\d+),", data.group(1) + "]") if data else []
    print(" ".join(rows[:13]) if len(rows) >= 13 else "none")


def sent(log, first):
    with open(log, encoding="latin-1") as f:
        lines = f.read().splitlines()[first:]
    for line in lines:
        match = re.search(r"GET /knob\?(\S*) HTTP", line)
        if not match:
            continue
        parts = match.group(1).split("/")
        for i in range(0, len(parts) - 1, 2):
            print(parts[i], parts[i + 1])


def state(path):
    # The plug-in's state is JUCE's binary XML inside base64, wherever the format's wrapper puts it.
    text = open(path, encoding="latin-1").read()
    for blob in re.findall(r"[A-Za-z0-9+/=]{200,}", text):
        try:
            raw = base64.b64decode(blob + "=" * (-len(blob) % 4)).decode("latin-1")
        except ValueError:
            continue
        if "<Knob0>" not in raw:
            continue
        for name, value in re.findall(r"<(Knob\d+|Bypass|Hz60|Hz120|EqComp)>([^<]*)<", raw):
            print(name, value)
        return
    print("none")


def template(path, name, out):
    # A route template is the route's own node, marked with the session's format version.
    root = ElementTree.parse(path).getroot()
    route = next(r for r in root.iter("Route") if r.get("name") == name)
    route.set("version", root.get("version"))
    ElementTree.ElementTree(route).write(out, encoding="UTF-8", xml_declaration=True)
    print("written")


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "unit":
        unit(sys.argv[2])
    elif command == "sent":
        sent(sys.argv[2], int(sys.argv[3]))
    elif command == "state":
        state(sys.argv[2])
    elif command == "template":
        template(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
