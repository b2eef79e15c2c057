// The player controller, where the frame's stores and components look for it.
export { player, PlayerController } from '$lib/player/controller.svelte';
