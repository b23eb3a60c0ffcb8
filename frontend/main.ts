import "./style.css";
import { useNetworkPlay } from "./app/network";
import { startUp } from "./app/start";
import { networkPlay } from "./net/network-play";

useNetworkPlay(networkPlay);

void startUp();
