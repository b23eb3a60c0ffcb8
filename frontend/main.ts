import "./style.css";
document.documentElement.dataset.ready = "1";
