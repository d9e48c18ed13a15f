// What the library view asks of the play queue: play these next, add these
// to the queue, play these from one of them (an album from a track). The
// queue and what plays next are queue.js's alone; the view names them here.
export { addToQueue, playEntries, playNext } from '../queue.js';
