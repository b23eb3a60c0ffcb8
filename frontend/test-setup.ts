// The page under test is the whole page, network play included, wired as main.ts wires it.
import { useNetworkPlay } from "./app/network";
import { networkPlay } from "./net/network-play";

useNetworkPlay(networkPlay);
