#!/usr/bin/env python3
"""The Xtream import's floor: the same lists loaded by a short Python script into the same schema.

json.load of the get_live_streams and get_vod_streams bodies, each record turned into a row
(addresses, category names) and every row inserted in one transaction into the library file the
benchmark has created (playlist id 1). No matching against stored rows, no batches.

    xtream_import_floor.py LIVE.json VOD.json LIVE_CATEGORIES.json VOD_CATEGORIES.json SERVER USER PASSWORD DATABASE
"""
import json
import sqlite3
import sys


def text(value):
    if value is None:
        return None
    return value if isinstance(value, str) else json.dumps(value)


def number(value):
    try:
        return int(float(value))
    except (TypeError, ValueError):
        return 0


def names(path):
    with open(path, encoding='utf-8') as f:
        return {text(c.get('category_id')): c.get('category_name') for c in json.load(f)}


def main(live_path, vod_path, live_categories, vod_categories, server, user, password, database):
    live_names, vod_names = names(live_categories), names(vod_categories)
    with open(live_path, encoding='utf-8') as f:
        live = json.load(f)
    with open(vod_path, encoding='utf-8') as f:
        movies = json.load(f)
    channels = []
    for record in live:
        stream_id = text(record.get('stream_id'))
        if stream_id is None:
            continue
        num = number(record.get('num'))
        channels.append((1, stream_id, text(record.get('name')) or '', text(record.get('stream_icon')),
                         f'{server}/live/{user}/{password}/{stream_id}.ts',
                         live_names.get(text(record.get('category_id'))), text(record.get('epg_channel_id')),
                         num if num > 0 else None, 'xc' if number(record.get('tv_archive')) > 0 else None, None,
                         number(record.get('tv_archive_duration')), 0))
    vods = []
    for record in movies:
        stream_id = text(record.get('stream_id'))
        if stream_id is None:
            continue
        extension = text(record.get('container_extension')) or 'mp4'
        vods.append((1, stream_id, text(record.get('name')) or '', text(record.get('stream_icon')),
                     text(record.get('plot')),
                     vod_names.get(text(record.get('category_id'))) or text(record.get('genre')),
                     text(record.get('rating')), text(record.get('releaseDate')),
                     f'{server}/movie/{user}/{password}/{stream_id}.{extension}', 0, text(record.get('tmdb'))))
    db = sqlite3.connect(database, isolation_level=None)
    # The application's writer settings.
    db.executescript('PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;')
    db.execute('BEGIN')
    db.executemany('INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, '
                   'tvg_id, tvg_chno, catchup, catchup_source, catchup_days, sort_order) '
                   'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', channels)
    db.executemany('INSERT INTO vod (playlist_id, stream_id, name, cover_url, plot, genre, rating, release_date, '
                   'stream_url, sort_order, tmdb) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', vods)
    db.execute('COMMIT')
    db.close()
    print(len(channels) + len(vods))


if __name__ == '__main__':
    main(*sys.argv[1:9])
