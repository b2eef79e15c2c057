// The downloads the details pages queue: one per movie or episode, with the metadata the
// core names the file by and saves beside it (the details' values when the title is
// matched, else the provider's). Pure.
import type { ProviderEpisode, SeriesDetail, VodInfo, VodRow } from '$lib/commands/catalogue';
import type { NewDownload } from '$lib/commands/downloads';
import type { MetaDetails, MetaEpisode } from '$lib/commands/meta';
import { isGenericEpisodeTitle, isMatched, panelMinutes, yearFromDate } from '$lib/meta/title-rules';

const pad2 = (value: number) => String(value).padStart(2, '0');

// Drops the keys without a value, so the stored metadata holds only what is known.
function compact(meta: Record<string, unknown>): Record<string, unknown> {
    return Object.fromEntries(
        Object.entries(meta).filter(([, value]) => value !== null && value !== undefined && value !== '')
    );
}

const firstGenres = (details: MetaDetails | null, fallback: string | null | undefined) =>
    details?.genres.length ? details.genres.slice(0, 3).join(', ') : (fallback ?? null);

function ratingOf(details: MetaDetails | null, provider: string | number | null | undefined): number | null {
    const own = details?.tmdbRating ?? details?.imdbRating ?? null;
    if (own !== null) return own;
    const value = typeof provider === 'number' ? provider : parseFloat(provider ?? '');
    return Number.isFinite(value) && value > 0 ? value : null;
}

const names = (text: string | null | undefined) =>
    (text ?? '')
        .split(',')
        .map((name) => name.trim())
        .filter(Boolean);

export interface ShownPictures {
    poster: string | null;
    backdrop: string | null;
}

export function movieDownload(
    movie: VodRow,
    info: VodInfo | null,
    metadata: MetaDetails | null,
    shown: ShownPictures
): NewDownload {
    const details = isMatched(metadata) ? metadata : null;
    const cast = details?.cast.length ? details.cast.map((person) => person.name) : names(info?.cast);
    return {
        kind: 'MOVIE',
        refId: movie.id,
        title: movie.name,
        coverUrl: movie.coverUrl ?? null,
        url: movie.streamUrl,
        meta: compact({
            title: details?.title || movie.name,
            year: details?.year ?? yearFromDate(info?.release_date) ?? yearFromDate(movie.releaseDate),
            plot: details?.overview || info?.plot || movie.plot,
            genre: firstGenres(details, info?.genre ?? movie.genre),
            rating: ratingOf(details, info?.rating ?? movie.rating),
            // In minutes: the downloads screen writes it in the language it shows then.
            runtime: details?.runtime || panelMinutes(info?.duration) || null,
            director: details?.directors.length ? details.directors.join(', ') : info?.director,
            cast: cast.length ? cast.slice(0, 8) : null,
            poster: shown.poster,
            backdrop: shown.backdrop
        })
    };
}

// The episode's own title: the metadata's when the provider's only repeats the code or the
// series name, else the provider's; null when neither says more.
function ownTitle(episode: ProviderEpisode, meta: MetaEpisode | null, seriesName: string): string | null {
    const provider = (episode.title ?? '').trim();
    if (!isGenericEpisodeTitle(provider, seriesName)) return provider;
    return meta?.title?.trim() || null;
}

export function episodeDownload(
    detail: SeriesDetail,
    episode: ProviderEpisode,
    episodeMeta: MetaEpisode | null,
    metadata: MetaDetails | null,
    shown: ShownPictures
): NewDownload {
    const details = isMatched(metadata) ? metadata : null;
    const series = detail.series;
    const seriesName = details?.title || series.name;
    const title = ownTitle(episode, details ? episodeMeta : null, series.name);
    const code = `S${pad2(episode.season)}E${pad2(episode.episode_num)}`;
    return {
        kind: 'EPISODE',
        refId: series.id,
        episodeId: episode.id,
        title: `${seriesName} ${code}${title ? ` - ${title}` : ''}`,
        coverUrl: series.coverUrl ?? null,
        url: detail.urls[episode.id] ?? episode.id,
        meta: compact({
            seriesId: series.id,
            seriesName,
            season: episode.season,
            episode: episode.episode_num,
            episodeTitle: title,
            still: (details ? episodeMeta?.still : null) || episode.movie_image,
            poster: shown.poster,
            backdrop: shown.backdrop
        })
    };
}
