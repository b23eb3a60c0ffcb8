import "./style.css";
import { startUp } from "./app/start";

void startUp();
