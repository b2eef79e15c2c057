// What a details page shows, made from the playlist's row, the provider's details and the
// metadata: the metadata when the title is matched, the provider's values otherwise.
import type { ProviderSeriesInfo, SeriesDetail, VodInfo, VodRow } from '$lib/commands/catalogue';
import type { LibraryItem, MetaDetails } from '$lib/commands/meta';
import { formatNumber, formatRating, joinParts, yearOf } from '$lib/i18n/format';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { isMatched, panelRuntimeText, runtimeText, yearFromDate } from './title-rules';

export interface Badge {
    label: string;
    value: string;
    title?: string;
    kind: 'cert' | 'tmdb' | 'imdb' | 'star';
}

export interface Credit {
    label: string;
    text: string;
}

export interface DetailsView {
    title: string;
    // The provider's name under the title, when the metadata names the title otherwise.
    providerName: string | null;
    // Remote addresses of the metadata, or the provider's (drawn through the image cache).
    poster: { url: string; remote: boolean } | null;
    backdrop: { url: string; remote: boolean } | null;
    facts: string[];
    badges: Badge[];
    technical: string[];
    tagline: string | null;
    plot: string | null;
    credits: Credit[];
    trailer: string | null;
}

const oneDecimal = (value: number) => formatNumber(value, { digits: 1 });

function picture(meta: string | null | undefined, ...provider: (string | null | undefined)[]) {
    if (meta) return { url: meta, remote: true };
    const own = provider.find((value) => !!value);
    return own ? { url: own, remote: false } : null;
}

function ratingBadges(details: MetaDetails | null, providerRating: string | number | null, withVotes: boolean) {
    const badges: Badge[] = [];
    if (details) {
        if (details.certification) badges.push({ kind: 'cert', label: '', value: details.certification });
        if (details.tmdbRating !== null && details.tmdbRating !== undefined)
            badges.push({
                kind: 'tmdb',
                label: 'TMDB',
                value: oneDecimal(details.tmdbRating),
                title: withVotes ? joinParts(['TMDB', translateCount('meta.votes', details.tmdbVotes ?? 0)]) : undefined
            });
        if (details.imdbRating !== null && details.imdbRating !== undefined)
            badges.push({ kind: 'imdb', label: 'IMDb', value: oneDecimal(details.imdbRating) });
    } else {
        const rating = typeof providerRating === 'number' ? providerRating : parseFloat(providerRating ?? '');
        if (rating > 0) badges.push({ kind: 'star', label: '★', value: oneDecimal(rating) });
    }
    return badges;
}

const genresOf = (details: MetaDetails | null, fallback: string | null | undefined) =>
    details?.genres.length ? details.genres.slice(0, 3).join(', ') : (fallback ?? '');

const credit = (label: string, names: string[] | string | null | undefined): Credit[] => {
    const text = Array.isArray(names) ? names.join(', ') : (names ?? '');
    return text.trim() ? [{ label, text }] : [];
};

// The service's cast has a row of its own under the page; where the service names none, the
// playlist's own cast line stays.
const ownCast = (details: MetaDetails, cast: string | null | undefined): Credit[] =>
    details.cast.length ? [] : credit(translate('meta.cast'), cast);

export function movieView(movie: VodRow, info: VodInfo | null, metadata: MetaDetails | null): DetailsView {
    const details = isMatched(metadata) ? metadata : null;
    const title = details?.title || movie.name;
    const year = details?.year ?? yearFromDate(info?.release_date) ?? yearFromDate(movie.releaseDate);
    const runtime = runtimeText(details?.runtime) || panelRuntimeText(info?.duration);
    // The provider's details name the film's own genres; the row's genre is the panel's category
    // for an Xtream film, which may be a year ("2018") and would read as a second one.
    const facts = [year ? String(year) : '', runtime, genresOf(details, info?.genre || movie.genre)].filter(Boolean);
    const technical = info
        ? [info.width && info.height ? `${info.width}×${info.height}` : '', info.video_codec ?? '', info.audio_codec ?? '']
              .filter(Boolean)
              .map((text) => text.toUpperCase())
        : [];
    const credits = details
        ? [
              ...ownCast(details, info?.cast),
              ...credit(translate('meta.director'), details.directors.length ? details.directors : info?.director),
              ...credit(translate('meta.writers'), details.writers),
              ...credit(translate('meta.awards'), details.awards)
          ]
        : [...credit(translate('meta.cast'), info?.cast), ...credit(translate('meta.director'), info?.director)];
    return {
        title,
        providerName: title !== movie.name ? movie.name : null,
        poster: picture(details?.poster, info?.movie_image, movie.coverUrl),
        backdrop: picture(details?.backdrop, info?.backdrop),
        facts,
        badges: ratingBadges(details, details ? null : movie.rating, true),
        technical,
        tagline: details?.tagline || null,
        plot: details?.overview || info?.plot || movie.plot || null,
        credits,
        trailer: details?.trailers[0]?.youtube || info?.youtube_trailer || null
    };
}

function seasonCount(details: MetaDetails): string {
    const n = details.seasons.filter((season) => season.number > 0).length;
    if (!n) return '';
    return translateCount('meta.seasons', n);
}

export function seriesView(detail: SeriesDetail, metadata: MetaDetails | null, dateText: (date: string) => string) {
    const details = isMatched(metadata) ? metadata : null;
    const row = detail.series;
    const info: ProviderSeriesInfo = detail.info.info;
    const title = details?.title || row.name;
    const episodeCount = Object.values(detail.info.episodes).reduce((sum, list) => sum + list.length, 0);
    const yearText = details?.releaseInfo || (details?.year ? String(details.year) : '') || String(yearFromDate(info.releaseDate) ?? '');
    const providerRuntime = details ? '' : panelRuntimeText(info.episode_run_time);
    const facts = [
        yearText,
        details ? seasonCount(details) : '',
        genresOf(details, info.genre || row.genre),
        providerRuntime,
        episodeCount ? translateCount('series.episodes', episodeCount) : ''
    ].filter(Boolean);
    const next = details?.nextEpisode;
    const credits = details
        ? [
              ...ownCast(details, info.cast),
              ...credit(translate('meta.creators'), details.creators),
              ...credit('TV', joinParts([details.networks.join(', '), details.status])),
              ...(next?.airDate
                  ? credit(
                        translate('meta.next_episode', { date: dateText(next.airDate) }),
                        joinParts([`S${next.season}E${next.episode}`, next.title])
                    )
                  : []),
              ...credit(translate('meta.awards'), details.awards)
          ]
        : credit(translate('meta.cast'), info.cast);
    return {
        title,
        providerName: title !== row.name ? row.name : null,
        poster: picture(details?.poster, info.cover, row.coverUrl),
        backdrop: picture(details?.backdrop, info.backdrop_path?.[0]),
        facts,
        badges: ratingBadges(details, details ? null : (row.rating ?? info.rating), false),
        technical: [],
        tagline: details?.tagline || null,
        plot: details?.overview || info.plot || row.plot || null,
        credits,
        trailer: details?.trailers[0]?.youtube || info.youtube_trailer || null
    } satisfies DetailsView;
}

const textOf = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? value : null);

// The line under a related title: year and rating for a film, the rating for a series.
export function relatedSubtitle(item: LibraryItem, kind: 'movie' | 'series'): string[] {
    const rating = formatRating(textOf(item.rating));
    return (kind === 'series' ? [rating] : [yearOf(String(textOf(item.releaseDate) ?? '')), rating]).filter(Boolean);
}
