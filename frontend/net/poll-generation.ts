// One generation for the waiting room's and the match's polls: raised on entering
// the waiting room, on entering a match and on leaving one. A poll of an older
// generation sends nothing, and its late answer changes nothing.
let pollGeneration = 0;

/** Starts a new generation and gives its number. */
export function raisePollGeneration(): number {
  pollGeneration += 1;
  return pollGeneration;
}

export function isCurrentPollGeneration(generation: number): boolean {
  return generation === pollGeneration;
}
