#!/usr/bin/env python3
"""The M3U import's floor: a plain Python importer of the same playlist into the same schema.

Fetches the playlist over HTTP, splits it into lines, reads each entry's "#EXTINF:" attributes
and title with a regular expression and inserts one channel row per entry, all in one
transaction, into the library file the benchmark has created (playlist id 1). No matching
against stored rows, no batches, no progress: what a short script would do.

    m3u_import_floor.py URL DATABASE
"""
import re
import sqlite3
import sys
import urllib.request

ATTRIBUTE = re.compile(r'([\w-]+)="([^"]*)"')


def entries(text):
    info = None
    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            continue
        if line.startswith('#EXTINF:'):
            head, _, title = line.rpartition(',')
            info = (dict(ATTRIBUTE.findall(head or line)), title.strip())
        elif not line.startswith('#'):
            yield info or ({}, ''), line
            info = None


def main(url, database):
    with urllib.request.urlopen(url) as response:
        text = response.read().decode('utf-8', 'replace')
    rows = []
    for order, ((attributes, title), address) in enumerate(entries(text)):
        number = attributes.get('tvg-chno', '')
        rows.append((1, attributes.get('tvg-id') or None, attributes.get('tvg-name') or title or address,
                     attributes.get('tvg-logo') or None, address, attributes.get('group-title') or None,
                     attributes.get('tvg-id') or None, int(number) if number.isdigit() else None,
                     attributes.get('catchup') or None, attributes.get('catchup-source') or None, 0, order))
    db = sqlite3.connect(database, isolation_level=None)
    # The application's writer settings.
    db.executescript('PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;')
    db.execute('BEGIN')
    db.executemany('INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, '
                   'tvg_id, tvg_chno, catchup, catchup_source, catchup_days, sort_order) '
                   'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', rows)
    db.execute('COMMIT')
    db.close()
    print(len(rows))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
